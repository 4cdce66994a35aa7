#include "epg/epg_provider.h"

#include "build_config.h"
#include "epg/guide_parser.h"
#include "platform/background_task.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/start_timeline.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace {
const QString loggerName = QStringLiteral("epg-receiver");
constexpr int downloadTries = 3;

// The k-th listing of an id takes the k-th channel with that id.
Channels arrange(const QList<qint64> &order, const Channels &sortedChannels)
{
    // Order 7, 3, 7 with channels 3, 7a, 7b gives 7a, 3, 7b. The order must have been through
    // validateAndRepair() first: an id listed more often than it has channels would index past the
    // end of its group.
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

void reportFailedLoad(const QString &failure)
{
    Log::record(QStringLiteral("Failed loading EPG-Data"), loggerName);
    // It may quote the document: nothing in it may start a line of its own.
    Log::debugLine(LogSafe::outsideText(failure, 400));
    Log::debugLine(QStringLiteral("Returning empty list."));
}
} // namespace

EpgProvider::EpgProvider(PreferenceStore &store, GuideEndpoint endpoint, GuideTimings timings, QObject *parent)
    : QObject(parent), m_settings(store), m_endpoint(std::move(endpoint)), m_timings(timings)
{
}

void EpgProvider::loadRemote(GuideDone done)
{
    tryDownload(downloadTries, std::nullopt, LoadKind::Start, std::move(done));
}

void EpgProvider::refreshRemote(GuideDone done)
{
    tryDownload(downloadTries, std::nullopt, LoadKind::Refresh, std::move(done));
}

void EpgProvider::download(GuideDownload::Done done)
{
    GuideDownload::start(this, m_endpoint, m_timings, std::move(done));
}

// `clientAddress` is what the last download read to its end reported; a
// download that was not leaves it as it is.
void EpgProvider::tryDownload(int triesLeft, std::optional<QString> clientAddress, LoadKind kind, GuideDone done)
{
    download([this, triesLeft, clientAddress, kind, done = std::move(done)](DownloadedGuide downloaded) mutable {
        --triesLeft;
        if (downloaded.readToEnd)
            clientAddress = std::move(downloaded.clientAddress);
        if (!downloaded.text.isEmpty()) {
            loadInBackground(std::move(downloaded.text), std::move(clientAddress), kind, std::move(done));
            return;
        }
        Log::record(QStringLiteral("EPG-Data fetch failed. %1 tries left.").arg(triesLeft), loggerName);
        // Waiting on a timer keeps the user interface responsive.
        QTimer::singleShot(m_timings.retryPause, this,
                           [this, triesLeft, clientAddress = std::move(clientAddress), kind, done = std::move(done)]() mutable {
                               if (triesLeft > 0)
                                   tryDownload(triesLeft, std::move(clientAddress), kind, std::move(done));
                               else
                                   loadInBackground({}, std::move(clientAddress), kind, std::move(done));
                           });
    });
}

namespace {
struct Parsed {
    Channels channels;
    GuideText text;
};
} // namespace

// Parsing a large guide takes a while, so it runs on a worker thread; the
// stored order is read and written here, on the thread that owns the store.
void EpgProvider::loadInBackground(GuideText text, std::optional<QString> clientAddress, LoadKind kind,
                                   GuideDone done)
{
    const auto failed = [clientAddress, done](const QString &failure) {
        reportFailedLoad(failure);
        done({{}, clientAddress});
    };
    BackgroundTask::run(
        this,
        [text = std::move(text)]() mutable {
            StartTimeline::mark("parse start");
            Parsed parsed{parseGuide(text), std::move(text)};
            StartTimeline::mark("parse end");
            return parsed;
        },
        [this, clientAddress, kind, done, failed](Parsed parsed) {
            StartTimeline::mark("channel list handed over");
            if (parsed.channels.isEmpty() && kind == LoadKind::Refresh) {
                failed(QStringLiteral("The guide lists no channels"));
                return;
            }
            Channels channels;
            try {
                channels = applySavedOrder(std::move(parsed.channels));
            } catch (const std::exception &error) {
                failed(QString::fromUtf8(error.what()));
                return;
            }
            StartTimeline::mark("order applied");
            done({std::move(channels), clientAddress});
            // Giving the guide's memory back takes a while with a big
            // guide (10 ms with the reference guide); by now the channel's
            // stream is on its way. While one plays, it goes on a worker.
            if (kind == LoadKind::Refresh) {
                BackgroundTask::run(
                    this, [text = std::move(parsed.text)]() mutable { text = {}; return true; }, [](bool) {},
                    [](const QString &) {});
                return;
            }
            parsed.text = {};
            StartTimeline::mark("guide text freed");
        },
        failed);
}

EpgProvider::Loader EpgProvider::remoteLoader(GuideEndpoint endpoint, GuideTimings timings)
{
    return [endpoint = std::move(endpoint), timings](PreferenceStore &store, GuideDone done) {
        auto *provider = new EpgProvider(store, endpoint, timings, QCoreApplication::instance());
        provider->loadRemote([provider, done = std::move(done)](LoadedGuide guide) {
            // Deleted later, not at once, because this runs inside a callback of the provider
            // itself.
            provider->deleteLater();
            done(std::move(guide));
        });
    };
}

Channels EpgProvider::load(const QString &text)
{
    return load(GuideText::fromString(text));
}

Channels EpgProvider::load(GuideText text)
{
    Channels channels = parseGuide(text);
    text = {}; // the guide's bytes go before the order is stored
    return applySavedOrder(std::move(channels));
}

// The start and every refresh (refreshRemote) come through here with the
// new guide's channels: a repair of another stored list of channel ids
// (favourites) belongs beside the order's, so that both apply it.
Channels EpgProvider::applySavedOrder(Channels sortedChannels)
{
    repairFavourites(sortedChannels);
    std::optional<QList<qint64>> order = m_settings.channelOrder();
    if (!order) {
        m_settings.setChannelOrder(channelIds(sortedChannels));
        return sortedChannels;
    }
    const bool changed = validateAndRepair(*order, sortedChannels);
    Channels arranged = arrange(*order, sortedChannels);
    if (changed)
        m_settings.setChannelOrder(channelIds(arranged));
    return arranged;
}

QList<qint64> EpgProvider::keptFavourites(const QList<qint64> &favourites, const Channels &channels)
{
    if (favourites.isEmpty())
        return {};
    // Sets of the favourites' size: a guide may have far more channels.
    const QSet<qint64> wanted(favourites.cbegin(), favourites.cend());
    QSet<qint64> present;
    for (const ChannelPtr &channel : channels) {
        if (wanted.contains(channel->id))
            present.insert(channel->id);
    }
    QSet<qint64> seen;
    QList<qint64> kept;
    for (qint64 id : favourites) {
        if (present.contains(id) && !seen.contains(id)) {
            seen.insert(id);
            kept.append(id);
        }
    }
    return kept;
}

// A damaged value is replaced by an empty list; an absent one stays absent.
void EpgProvider::repairFavourites(const Channels &channels)
{
    const std::optional<QList<qint64>> stored = m_settings.favouriteChannels();
    const QList<qint64> kept = keptFavourites(stored.value_or(QList<qint64>{}), channels);
    if (!stored || kept != *stored)
        m_settings.setFavouriteChannels(kept);
}

bool EpgProvider::validateAndRepair(QList<qint64> &order, const Channels &sortedChannels)
{
    // Worked example: order 5, 5, 9 and channels 5, 7, 7. The first pass keeps one 5 and drops the
    // second 5 and the 9; the second pass appends 7 twice, giving 5, 7, 7.
    QHash<qint64, qsizetype> available;
    for (const ChannelPtr &channel : sortedChannels)
        ++available[channel->id];

    bool changed = false;
    QHash<qint64, qsizetype> listed;
    QList<qint64> kept;
    kept.reserve(order.size());
    for (qint64 id : std::as_const(order)) {
        qsizetype &count = listed[id];
        // An id without a channel has 0 available, so its listings are dropped here too.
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
        // True once a channel's occurrence number exceeds the listings kept for its id; raising
        // the count with each append keeps the two in step.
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
    // Taken once, so the programmes of all channels line up: the first runs until half an hour
    // from now, the tenth until nine and a half hours from now.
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
            channel->programs.append({QStringLiteral("Show %1-%2").arg(i).arg(j), start, start.addMSecs(hour), {}});
        }
        channels.append(channel);
    }
    return channels;
}
