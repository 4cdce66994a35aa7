#include "channel_order_state.h"

#include "globals/app.h"
#include "platform/log.h"
#include "platform/system_info.h"
#include "widgets/settings/channel_order.h"

#include <QVariantMap>

#include <algorithm>

bool ChannelOrderState::buttonEditor()
{
    return SystemInfo::isWindows();
}

ChannelRowsState::ChannelRowsState(QObject *parent)
    : QObject(parent)
    , m_widgets(createWidgets())
{
}

QVariantList ChannelRowsState::createWidgets()
{
    QVariantList rows;
    const ChannelList &channels = App::channels();
    for (qsizetype i = 0; i < channels.size(); ++i) {
        rows.append(QVariantMap{
            {QStringLiteral("key"), QString::number(i)},
            {QStringLiteral("name"), channels.at(i)->name},
            {QStringLiteral("color"), QString::fromLatin1(i % 2 == 0 ? evenRowColor : oddRowColor)},
        });
    }
    return rows;
}

void ChannelRowsState::moveAndStore(int from, int to)
{
    ChannelList &channels = App::channels();
    // A row left over from a list that has changed since cannot be moved.
    if (from < 0 || from >= channels.size() || to < 0 || to >= channels.size()) {
        Log::debugLine(QStringLiteral("Channel order: no move from %1 to %2 in a list of %3.")
                           .arg(from).arg(to).arg(channels.size()));
        return;
    }
    channels.move(from, to);
    // The demo set's order is not the user's.
    if (!channels.isDemo())
        ChannelOrder::saveChannelOrder(channels.items());
    m_widgets = createWidgets();
    emit widgetsChanged();
}

void MovableListWidgetState::onReorder(int index, int step)
{
    const int last = int(App::channels().size()) - 1;
    moveAndStore(index, std::min(std::max(index + step, 0), last));
}

void ReorderableListWidgetState::onReorder(int from, int drop)
{
    // Once taken out, the dragged row no longer counts above the drop gap.
    if (from < drop)
        --drop;
    moveAndStore(from, drop);
}
