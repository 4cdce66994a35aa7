#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

class PreferenceWriter;

// The user's stored settings: text keys mapping to a floating-point number,
// a 64-bit integer or a text. Reads and writes act on memory at once; the
// file is rewritten in the background (coalesced, in write order, atomic
// replace), so callers never wait for the disk.
class PreferenceStore : public QObject {
    Q_OBJECT
public:
    using Value = std::variant<double, qint64, QString>;

    struct OpenResult {
        std::unique_ptr<PreferenceStore> store; // null when opening failed
        QString error;                          // what and where, when it failed
    };

    // Opens (or creates) the store in `directory`; the default is the
    // user's application-data directory.
    static OpenResult open(const QString &directory = defaultDirectory());
    static QString defaultDirectory();
    static constexpr auto fileName = "preferences.json";

    ~PreferenceStore() override; // flushes pending writes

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

private:
    PreferenceStore(QString filePath, QStringList order, QHash<QString, Value> values);
    void set(const QString &key, Value value);
    void persist();

    QString m_filePath;
    QStringList m_order;
    QHash<QString, Value> m_values;
    std::unique_ptr<PreferenceWriter> m_writer;
};
