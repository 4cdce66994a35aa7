#pragma once

#include "model/channel_list.h"
#include "store/preference_store.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

// One line of the diagnosis page; the value of "IP-Adresse" can be absent.
struct DiagnosisRow {
    QString name;
    std::optional<QString> value;
    bool operator==(const DiagnosisRow &) const = default;
};

// The diagnosis page: the rows support needs (computed once, when the page
// is first shown), copying them, deleting the stored settings, the demo
// channels, and the page's transient notice.
class DiagnosisState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The store the rows list and the delete clears; the list the demo
    // mode refills; the client's address as the guide server reported it
    // (a text, or null when it is not known).
    Q_PROPERTY(PreferenceStore *preferences READ preferences WRITE setPreferences NOTIFY inputsChanged REQUIRED)
    Q_PROPERTY(ChannelList *channels READ channels WRITE setChannels NOTIFY inputsChanged REQUIRED)
    Q_PROPERTY(QVariant clientAddress READ clientAddress WRITE setClientAddress NOTIFY inputsChanged REQUIRED)
    // Each row: "name" and "value" (null when absent).
    Q_PROPERTY(QVariantList rows READ rowsForView NOTIFY rowsChanged)
    // The notice on screen; empty when none is shown.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    // How long a notice stays, in milliseconds; tests shorten it.
    Q_PROPERTY(int noticeDuration READ noticeDuration WRITE setNoticeDuration NOTIFY noticeDurationChanged)
public:
    static constexpr int defaultNoticeDuration = 4000;

    explicit DiagnosisState(QObject *parent = nullptr);

    // The five rows for this client address and store.
    static QList<DiagnosisRow> currentRows(const std::optional<QString> &clientAddress, const PreferenceStore &store);
    // [{name: A, value: 1}, {name: B, value: null}]
    static QString clipboardText(const QList<DiagnosisRow> &rows);

    PreferenceStore *preferences() const { return m_preferences; }
    void setPreferences(PreferenceStore *preferences);
    ChannelList *channels() const { return m_channels; }
    void setChannels(ChannelList *channels);
    QVariant clientAddress() const;
    void setClientAddress(const QVariant &address);
    void setClientAddress(std::optional<QString> address);

    const QList<DiagnosisRow> &rows() const { return m_rows; }
    QVariantList rowsForView() const;
    QString notice() const { return m_notice; }
    int noticeDuration() const { return m_noticeDuration; }
    void setNoticeDuration(int ms);

    // Fills the rows the first time; later calls keep them. Needs the store.
    Q_INVOKABLE void computeRows();
    // Puts the rows' text on the system clipboard.
    Q_INVOKABLE void copyToClipboard();
    // Removes every stored entry; the rows show the store as empty.
    Q_INVOKABLE void deleteLocalData();
    // Refills the channel list (the same list) with the demo channels. The
    // page then returns its page stack to the first page.
    Q_INVOKABLE void activateDemoMode();

signals:
    void rowsChanged();
    void noticeChanged();
    void noticeDurationChanged();
    void inputsChanged();

private:
    void showNotice(const QString &text);

    QPointer<PreferenceStore> m_preferences;
    QPointer<ChannelList> m_channels;
    std::optional<QString> m_clientAddress;
    QList<DiagnosisRow> m_rows;
    bool m_rowsComputed = false;
    QString m_notice;
    int m_noticeDuration = defaultNoticeDuration;
    QTimer m_noticeTimer;
};
