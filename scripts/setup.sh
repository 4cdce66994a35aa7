#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the player
# needs. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
    # build
    build-essential cmake pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
    libgl-dev libegl-dev
    # the video frames' YUV-to-RGB shaders (qsb) and Qt's GPU texture API (QRhi)
    qt6-shadertools-dev qt6-shader-baker qt6-base-private-dev
    libvlc-dev libpugixml-dev
    # run time: Qt Quick modules, libVLC plugins, OpenGL
    qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick
    qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
    qml6-module-qtquick-window libgl1-mesa-dri
    # the SVG image format for the bundled button symbols
    libqt6svg6
    vlc-plugin-base vlc-plugin-video-output
    # media benchmark: the engine's own player (cvlc) as the baseline
    vlc-bin
    # memory benchmark: the engine's own desktop player (vlc with its Qt interface)
    vlc-plugin-qt
    # demo head-end and tests: streams, TLS, web server, sound, X server
    ffmpeg fonts-dejavu-core openssl nginx-light pulseaudio pulseaudio-utils
    xvfb x11-utils xdotool xclip imagemagick procps psmisc curl jq
    # xvfb-run (the colour test's own X server) needs xauth, only recommended by xvfb
    xauth
    # the accessibility tree read from outside: a private session bus, the
    # accessibility bus with its registry, and AT-SPI for Python
    dbus-daemon dbus-bin at-spi2-core python3-pyatspi gir1.2-atspi-2.0
    # the desktop entry's and the AppStream file's validators; the package's
    # dependencies on shared libraries (dpkg-shlibdeps, which needs file)
    desktop-file-utils appstream dpkg-dev file
    # guide fuzzer: clang with libFuzzer and the sanitizers, expat as the reference parser
    clang libclang-rt-14-dev libexpat1-dev
    # soak run: its plot, and a network namespace of its own
    gnuplot-nox iproute2 util-linux
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
