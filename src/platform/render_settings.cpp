#include "platform/render_settings.h"

#include <QByteArray>
#include <QtGlobal>

void applyRenderSettings()
{
    // Flat 2D content over one full-window picture: a depth buffer would
    // only add a buffer to clear and write with every frame, which costs
    // the CPU on software OpenGL.
    qputenv("QSG_NO_DEPTH_BUFFER", "1");
    // A frame asked for by an input (a key press, a wheel notch) starts at
    // once: by default the window waits 5 ms for further requests first,
    // which added 5 ms to the picture of every key press. Frames that follow
    // one another are paced by the render loop either way. A value the user
    // set wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
}
