; Inno Setup 6 script for Vistaro's Windows installer. It packs the folder
; dist\ in the checkout, as README.md ("Building for Windows") fills it:
; vistaro.exe with what windeployqt copied, libVLC's DLLs and its plugins\
; with their cache. Not run by the test command.
#define AppVersion "1.0.4.0"

[Setup]
AppId=de.vistaro.Vistaro
AppName=Vistaro
AppVersion={#AppVersion}
AppPublisher=Vistaro
DefaultDirName={autopf}\Vistaro
DefaultGroupName=Vistaro
; Subscribers install it for themselves, without administrator rights.
PrivilegesRequired=lowest
ArchitecturesAllowed=x64
ArchitecturesInstallIn64BitMode=x64
OutputBaseFilename=vistaro-setup
UninstallDisplayIcon={app}\vistaro.exe
Compression=lzma2
SolidCompression=yes

[Languages]
Name: "de"; MessagesFile: "compiler:Languages\German.isl"

[Files]
Source: "..\..\dist\*"; DestDir: "{app}"; Flags: recursesubdirs ignoreversion

[Icons]
Name: "{group}\Vistaro"; Filename: "{app}\vistaro.exe"
Name: "{autodesktop}\Vistaro"; Filename: "{app}\vistaro.exe"; Tasks: desktopicon

[Tasks]
Name: "desktopicon"; Description: "{cm:CreateDesktopIcon}"; GroupDescription: "{cm:AdditionalIcons}"; Flags: unchecked

[Run]
Filename: "{app}\vistaro.exe"; Description: "{cm:LaunchProgram,Vistaro}"; Flags: nowait postinstall skipifsilent
