#pragma once

#include <QByteArray>

// The overlay on the bottom page of a main page stack, as playback shows it;
// created with the initial properties "player", "channels" and
// "preferences". The settings button pushes "settingsPage" with
// "settingsProperties": unless another is given, a stand-in that takes the
// keyboard and closes on Escape.
inline const QByteArray overlayPage = R"(
import QtQuick
import QtQuick.Controls
import Vistaro.Controls
import Vistaro.Data
import Vistaro.Media

StackView {
    id: pages
    required property MediaPlayer player
    required property ChannelList channels
    required property PreferenceStore preferences
    property Component settingsPage: Rectangle {
        objectName: "settingsPage"
        color: "black"
        focus: true
        Keys.onEscapePressed: StackView.view.pop()
    }
    property var settingsProperties: ({})
    initialItem: Control {
        videoView: Item {}
        player: pages.player
        channels: pages.channels
        preferences: pages.preferences
        covered: pages.depth > 1
        pagesBusy: pages.busy
        onSettingsRequested: pages.push(pages.settingsPage, pages.settingsProperties)
    }
}
)";
