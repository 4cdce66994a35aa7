#include "epg/epg_provider.h"

#include "build_config.h"
#include "epg/guide_error.h"
#include "epg/guide_parser.h"
#include "epg/saved_order.h"
#include "globals/app.h"
#include "platform/log.h"
#include "store/preference_store.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {
const QString loggerName = QStringLiteral("epg-receiver");
constexpr int downloadTries = 3;

// The stored order, or nullopt when there is none to apply.
std::optional<QList<qint64>> readSavedOrder()
{
    const std::optional<PreferenceStore::Value> stored = App::preferences().get(SavedOrder::key);
    if (!stored)
        return std::nullopt;
    const QString *text = std::get_if<QString>(&*stored);
    if (text && (text->isEmpty() || *text == QStringLiteral("[]")))
        return std::nullopt;
    std::optional<QList<qint64>> order = text ? SavedOrder::decode(*text) : std::nullopt;
    if (!order)
        Log::record(QStringLiteral("Stored channel order is not a list of channel ids; using the guide's order"),
                    loggerName);
    return order;
}

// The k-th listing of an id takes the k-th channel with that id.
Channels arrange(const QList<qint64> &order, const Channels &sortedChannels)
{
    QHash<qint64, Channels> byId;
    for (const ChannelPtr &channel : sortedChannels)
        byId[channel->id].append(channel);
    QHash<qint64, qsizetype> taken;
    Channels arranged;
    arranged.reserve(order.size());
    for (qint64 id : order)
        arranged.append(byId.value(id).at(taken[id]++));
    return arranged;
}
} // namespace

EpgProvider::EpgProvider(GuideEndpoint endpoint, GuideTimings timings, QObject *parent)
    : QObject(parent), m_endpoint(std::move(endpoint)), m_timings(timings)
{
}

void EpgProvider::loadRemote(ChannelsDone done)
{
    tryDownload(downloadTries, std::move(done));
}

void EpgProvider::download(GuideDownload::Done done)
{
    GuideDownload::start(m_endpoint, m_timings, std::move(done));
}

void EpgProvider::tryDownload(int triesLeft, ChannelsDone done)
{
    download([self = QPointer(this), triesLeft, done = std::move(done)](GuideText text) mutable {
        if (!self)
            return;
        --triesLeft;
        if (!text.isEmpty()) {
            self->loadInBackground(std::move(text), std::move(done));
            return;
        }
        Log::record(QStringLiteral("EPG-Data fetch failed. %1 tries left.").arg(triesLeft), loggerName);
        // Waiting on a timer keeps the user interface responsive.
        QTimer::singleShot(self->m_timings.retryPause, self, [self, triesLeft, done = std::move(done)]() mutable {
            if (triesLeft > 0)
                self->tryDownload(triesLeft, std::move(done));
            else
                self->loadInBackground({}, std::move(done));
        });
    });
}

// Parsing a large guide takes a while, so it runs on a worker thread; the
// stored order is read and written here, on the thread that owns the store.
void EpgProvider::loadInBackground(GuideText text, ChannelsDone done)
{
    struct Outcome {
        Channels channels;
        std::optional<QString> failure;
    };
    auto outcome = std::make_shared<Outcome>();
    QThread *worker = QThread::create([outcome, text = std::move(text)]() mutable {
        try {
            outcome->channels = parseGuide(text.takeUtf8());
        } catch (const std::exception &error) {
            outcome->failure = QString::fromUtf8(error.what());
        }
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, outcome, done = std::move(done)] {
        std::optional<QString> failure = outcome->failure;
        Channels channels;
        if (!failure) {
            try {
                channels = applySavedOrder(std::move(outcome->channels));
            } catch (const std::exception &error) {
                failure = QString::fromUtf8(error.what());
            }
        }
        if (failure) {
            Log::record(QStringLiteral("Failed loading EPG-Data"), loggerName);
            Log::debugLine(*failure);
            Log::debugLine(QStringLiteral("Returning empty list."));
            channels.clear();
        }
        done(std::move(channels));
    });
    worker->start();
}

Channels EpgProvider::load(const QString &text)
{
    return load(GuideText::fromString(text));
}

Channels EpgProvider::load(GuideText text)
{
    // A statement of its own, so that the guide's bytes are freed before the
    // order is stored (a by-value argument lives to the end of the caller's
    // full expression).
    Channels channels = parseGuide(text.takeUtf8());
    return applySavedOrder(std::move(channels));
}

Channels EpgProvider::applySavedOrder(Channels sortedChannels)
{
    std::optional<QList<qint64>> order = readSavedOrder();
    if (!order) {
        SavedOrder::store(sortedChannels);
        return sortedChannels;
    }
    const bool changed = validateAndRepair(*order, sortedChannels);
    Channels arranged = arrange(*order, sortedChannels);
    if (changed)
        SavedOrder::store(arranged);
    return arranged;
}

bool EpgProvider::validateAndRepair(QList<qint64> &order, const Channels &sortedChannels)
{
    QHash<qint64, qsizetype> available;
    for (const ChannelPtr &channel : sortedChannels)
        ++available[channel->id];

    bool changed = false;
    QHash<qint64, qsizetype> listed;
    QList<qint64> kept;
    kept.reserve(order.size());
    for (qint64 id : std::as_const(order)) {
        qsizetype &count = listed[id];
        if (count < available.value(id)) {
            ++count;
            kept.append(id);
        } else {
            changed = true;
        }
    }

    QHash<qint64, qsizetype> seen;
    for (const ChannelPtr &channel : sortedChannels) {
        qsizetype &count = listed[channel->id];
        if (++seen[channel->id] > count) {
            ++count;
            kept.append(channel->id);
            changed = true;
        }
    }
    order = std::move(kept);
    return changed;
}

Channels EpgProvider::loadTestData()
{
    constexpr qint64 halfHour = 30 * 60 * 1000;
    constexpr qint64 hour = 60 * 60 * 1000;
    const QDateTime base = QDateTime::currentDateTime().addMSecs(-halfHour);
    const QString url = QString::fromUtf8(BuildConfig::demoStreamUrl);
    Channels channels;
    for (int i = 1; i <= 15; ++i) {
        auto channel = std::make_shared<Channel>();
        channel->id = i;
        channel->name = QStringLiteral("Channel %1").arg(i);
        channel->url = url;
        for (int j = 1; j <= 10; ++j) {
            const QDateTime start = base.addMSecs((j - 1) * hour);
            channel->programs.append({QStringLiteral("Show %1-%2").arg(i).arg(j), start, start.addMSecs(hour)});
        }
        channels.append(channel);
    }
    return channels;
}
