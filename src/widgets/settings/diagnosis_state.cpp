#include "diagnosis_state.h"

#include "build_config.h"
#include "epg/epg_provider.h"
#include "globals/app.h"
#include "platform/system_info.h"
#include "store/preference_store.h"
#include "stored_settings_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>

namespace {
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

QList<DiagnosisRow> DiagnosisState::currentRows()
{
    const std::optional<QString> address = clientAddress();
    const bool guideReached = address && *address != QLatin1String("0.0.0.0");
    return {
        {QStringLiteral("Vistaro Version"), QString::fromUtf8(BuildConfig::version)},
        {QStringLiteral("Betriebssystem"), SystemInfo::versionText()},
        {QStringLiteral("IP-Adresse"), address},
        {QStringLiteral("EPG-Server"), guideReached ? QStringLiteral("Online") : QStringLiteral("Offline")},
        {storageRowName, StoredSettingsText::of(App::preferences())},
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
    if (ms == m_noticeDuration)
        return;
    m_noticeDuration = ms;
    emit noticeDurationChanged();
}

void DiagnosisState::computeRows()
{
    if (m_rowsComputed)
        return;
    m_rowsComputed = true;
    m_rows = currentRows();
    emit rowsChanged();
}

void DiagnosisState::copyToClipboard()
{
    QGuiApplication::clipboard()->setText(clipboardText(m_rows));
    showNotice(QStringLiteral("Diagnoseinformationen kopiert."));
}

void DiagnosisState::deleteLocalData()
{
    App::preferences().clear();
    for (DiagnosisRow &row : m_rows) {
        if (row.name == storageRowName) {
            row.value = QStringLiteral("()");
            break;
        }
    }
    emit rowsChanged();
    showNotice(QStringLiteral("Lokal gespeicherte Daten gelöscht."));
}

void DiagnosisState::activateDemoMode()
{
    App::channels().replaceAll(EpgProvider::loadTestData(), ChannelList::Origin::Demo);
}

void DiagnosisState::showNotice(const QString &text)
{
    m_notice = text;
    m_noticeTimer.start(m_noticeDuration);
    emit noticeChanged();
}
