/*
 * Gathers the diagnosis rows once, then serves them to the view and the clipboard from the same
 * stored list. computeRows() needs the store and takes the client address as it is at that moment;
 * the setters only announce new inputs and leave existing rows alone. Deleting the settings
 * patches the storage row in place instead of computing the rows again. Copying and deleting both
 * report through one notice, which a single-shot timer clears.
 */
#include "diagnosis_state.h"

#include "build_config.h"
#include "epg/epg_provider.h"
#include "platform/system_info.h"
#include "store/preference_store.h"
#include "stored_settings_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>

namespace {
// Also the key by which deleteLocalData() finds its row, so both places must use this constant.
const QString storageRowName = QStringLiteral("Lokaler Speicher");
} // namespace

DiagnosisState::DiagnosisState(QObject *parent)
    : QObject(parent)
{
    m_noticeTimer.setSingleShot(true);
    connect(&m_noticeTimer, &QTimer::timeout, this, [this] {
        m_notice.clear();
        emit noticeChanged();
    });
}

QList<DiagnosisRow> DiagnosisState::currentRows(const std::optional<QString> &address, const PreferenceStore &store)
{
    const bool guideReached = address && *address != QLatin1String("0.0.0.0");
    return {
        {QStringLiteral("Vistaro Version"), QString::fromUtf8(BuildConfig::version)},
        {QStringLiteral("Betriebssystem"), SystemInfo::versionText()},
        {QStringLiteral("IP-Adresse"), address},
        {QStringLiteral("EPG-Server"), guideReached ? QStringLiteral("Online") : QStringLiteral("Offline")},
        {storageRowName, StoredSettingsText::of(store)},
    };
}

QString DiagnosisState::clipboardText(const QList<DiagnosisRow> &rows)
{
    QStringList parts;
    for (const DiagnosisRow &row : rows)
        parts.append(QStringLiteral("{name: %1, value: %2}").arg(row.name, row.value.value_or(QStringLiteral("null"))));
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

QVariantList DiagnosisState::rowsForView() const
{
    QVariantList rows;
    for (const DiagnosisRow &row : m_rows)
        rows.append(QVariantMap{{QStringLiteral("name"), row.name},
                                {QStringLiteral("value"), row.value ? QVariant(*row.value) : QVariant()}});
    return rows;
}

void DiagnosisState::setNoticeDuration(int ms)
{
    // A notice already on screen keeps its running time; the new duration applies from the next
    // showNotice().
    if (ms == m_noticeDuration)
        return;
    m_noticeDuration = ms;
    emit noticeDurationChanged();
}

void DiagnosisState::setPreferences(PreferenceStore *preferences)
{
    if (preferences == m_preferences)
        return;
    m_preferences = preferences;
    emit inputsChanged();
}

void DiagnosisState::setChannels(ChannelList *channels)
{
    if (channels == m_channels)
        return;
    m_channels = channels;
    emit inputsChanged();
}

QVariant DiagnosisState::clientAddress() const
{
    return m_clientAddress ? QVariant(*m_clientAddress) : QVariant();
}

void DiagnosisState::setClientAddress(const QVariant &address)
{
    setClientAddress(address.isNull() ? std::nullopt : std::optional<QString>(address.toString()));
}

void DiagnosisState::setClientAddress(std::optional<QString> address)
{
    // An absent address and an empty text compare as different, so changing from one to the other
    // is announced.
    if (address == m_clientAddress)
        return;
    m_clientAddress = std::move(address);
    emit inputsChanged();
}

void DiagnosisState::computeRows()
{
    // Returning before the flag is set lets a call made without a store be repeated once there is
    // one.
    if (m_rowsComputed || !m_preferences)
        return;
    m_rowsComputed = true;
    m_rows = currentRows(m_clientAddress, *m_preferences);
    emit rowsChanged();
}

void DiagnosisState::copyToClipboard()
{
    QGuiApplication::clipboard()->setText(clipboardText(m_rows));
    showNotice(QStringLiteral("Diagnoseinformationen kopiert."));
}

void DiagnosisState::deleteLocalData()
{
    if (!m_preferences)
        return;
    m_preferences->clear();
    for (DiagnosisRow &row : m_rows) {
        if (row.name == storageRowName) {
            // The same text that StoredSettingsText::shortList() gives for no entries. If the rows
            // are not computed yet, the loop finds nothing to change, and a later computeRows()
            // reads the store after the clearing.
            row.value = QStringLiteral("()");
            break;
        }
    }
    emit rowsChanged();
    showNotice(QStringLiteral("Lokal gespeicherte Daten gelöscht."));
}

void DiagnosisState::activateDemoMode()
{
    if (m_channels)
        m_channels->replaceAll(EpgProvider::loadTestData(), ChannelList::Origin::Demo);
}

void DiagnosisState::showNotice(const QString &text)
{
    m_notice = text;
    // Starting a running timer restarts it, so a second notice replaces the first and still gets
    // its full time.
    m_noticeTimer.start(m_noticeDuration);
    emit noticeChanged();
}
