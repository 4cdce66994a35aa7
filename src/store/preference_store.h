#pragma once

#include "store/preference_entries.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class PreferenceWriter;

// The user's stored settings: text keys mapping to a floating-point number,
// a 64-bit integer or a text. Reads and writes act on memory at once; the
// file is rewritten in the background (coalesced, in write order, atomic
// replace), so callers never wait for the disk. Used from one thread.
class PreferenceStore : public QObject {
    Q_OBJECT
public:
    using Value = PreferenceValue;

    struct OpenResult {
        std::unique_ptr<PreferenceStore> store; // null when opening failed
        QString error;                          // what and where, when it failed
    };

    // Opens (or creates) the store in `directory`; the default is the
    // user's application-data directory. A damaged file is set aside and an
    // empty store opens; only an unreachable folder or file fails.
    static OpenResult open(const QString &directory = defaultDirectory());
    static QString defaultDirectory();
    static constexpr auto fileName = "preferences.json";

    ~PreferenceStore() override; // flushes pending writes

    // Typed reads are absent when the key is not stored or holds another kind.
    std::optional<double> getDouble(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    std::optional<Value> get(const QString &key) const;
    // Keys loaded at open in stored order, then new keys in order of first write.
    QStringList keys() const;

    void setDouble(const QString &key, double value);
    void setInt(const QString &key, qint64 value);
    void setString(const QString &key, const QString &value);
    void clear();

    // Blocks until every write started so far has reached the disk.
    void flush();

    QString filePath() const;

signals:
    // After every write and clear(), for views that list the stored values.
    void changed();

private:
    PreferenceStore(QString filePath, PreferenceEntries entries);
    void set(const QString &key, Value value);
    void persist();

    QString m_filePath;
    PreferenceEntries m_entries;
    std::unique_ptr<PreferenceWriter> m_writer;
};
