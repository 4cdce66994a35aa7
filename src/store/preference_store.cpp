/*
 * Keeps all preferences in memory and hands each new state to a writer for the disk. Reads are
 * answered from m_entries alone, while the setters go through set() and, like clear(), end in
 * persist(), which submits a snapshot and then emits changed(). open() makes a store only when
 * loading succeeded, so a store in use has its entries from the start.
 */
#include "store/preference_store.h"

#include "store/preference_loader.h"
#include "store/preference_writer.h"

#include <QDir>
#include <QStandardPaths>

namespace {

// The stored type must match exactly, with no conversion: a key set with setInt() reads as absent
// through getDouble(), just like a key that does not exist.
template <typename T>
std::optional<T> valueOf(const PreferenceEntries &entries, const QString &key)
{
    const auto it = entries.values.constFind(key);
    if (it == entries.values.cend())
        return std::nullopt;
    if (const T *value = std::get_if<T>(&*it))
        return *value;
    return std::nullopt;
}

} // namespace

PreferenceStore::OpenResult PreferenceStore::open(const QString &directory)
{
    auto loaded = PreferenceLoader::load(directory, QString::fromLatin1(fileName));
    if (!loaded.entries)
        return {nullptr, loaded.error};
    // The path is made absolute here, so a later change of the working directory does not move the
    // file.
    const QString filePath = QDir(QDir(directory).absolutePath()).filePath(QString::fromLatin1(fileName));
    return {std::unique_ptr<PreferenceStore>(new PreferenceStore(filePath, std::move(*loaded.entries))), {}};
}

QString PreferenceStore::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

PreferenceStore::PreferenceStore(QString filePath, PreferenceEntries entries)
    : m_filePath(std::move(filePath)),
      m_entries(std::move(entries)),
      m_writer(std::make_unique<PreferenceWriter>(m_filePath))
{
}

PreferenceStore::~PreferenceStore() = default; // the writer writes what is still waiting

std::optional<double> PreferenceStore::getDouble(const QString &key) const
{
    return valueOf<double>(m_entries, key);
}

std::optional<qint64> PreferenceStore::getInt(const QString &key) const
{
    return valueOf<qint64>(m_entries, key);
}

std::optional<QString> PreferenceStore::getString(const QString &key) const
{
    return valueOf<QString>(m_entries, key);
}

std::optional<PreferenceStore::Value> PreferenceStore::get(const QString &key) const
{
    // Unlike the typed getters, this returns whatever type is stored, so an empty result means
    // only that the key is absent.
    const auto it = m_entries.values.constFind(key);
    if (it == m_entries.values.cend())
        return std::nullopt;
    return *it;
}

QStringList PreferenceStore::keys() const
{
    return m_entries.order;
}

void PreferenceStore::setDouble(const QString &key, double value)
{
    set(key, value);
}

void PreferenceStore::setInt(const QString &key, qint64 value)
{
    set(key, value);
}

void PreferenceStore::setString(const QString &key, const QString &value)
{
    set(key, value);
}

void PreferenceStore::set(const QString &key, Value value)
{
    auto it = m_entries.values.find(key);
    if (it == m_entries.values.end()) {
        // Only a new key joins the order. Setting "a", "b" and then "a" again leaves the order at
        // "a", "b", with no duplicate, and the new value may be of another type.
        m_entries.order.append(key);
        m_entries.values.insert(key, std::move(value));
    } else {
        *it = std::move(value);
    }
    persist();
}

void PreferenceStore::clear()
{
    m_entries = {};
    persist();
}

void PreferenceStore::persist()
{
    // The writer gets entries of its own: a shared copy would have the next
    // change write into the very table the writer read from, once it let go
    // of it, ordered only by the copy's relaxed count of holders.
    PreferenceEntries forWriter = m_entries;
    // Both containers need detaching, as copying the struct shares each of them with m_entries.
    forWriter.order.detach();
    forWriter.values.detach();
    // Submitted before changed() goes out, so that a listener that sets another value submits its
    // newer state after this one.
    m_writer->submit(std::move(forWriter));
    emit changed();
}

void PreferenceStore::flush()
{
    m_writer->flush();
}

QString PreferenceStore::filePath() const
{
    return m_filePath;
}
