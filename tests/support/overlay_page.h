#pragma once

#include <QByteArray>

// The overlay on the bottom page of a main page stack, as playback shows it;
// created with the initial property "player".
inline const QByteArray overlayPage = R"(
import QtQuick
import QtQuick.Controls
import Vistaro.Controls
import Vistaro.Media

StackView {
    id: pages
    required property MediaPlayer player
    initialItem: Control {
        videoView: Item {}
        player: pages.player
        pages: pages
    }
}
)";
