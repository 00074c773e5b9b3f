#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

namespace veskly {

// The key-value preference store: one JSON file ("preferences.json") in the application-support
// folder. Values keep their type (bool, integer, double, text, text list). Reads come from memory;
// every write updates memory at once and is then written to disk atomically (QSaveFile), writes
// serialised and coalesced. A write's task completes once the file holding it is on disk.
class PreferenceStore : public QObject {
    Q_OBJECT
public:
    using Value = std::variant<bool, qint64, double, QString, QStringList>;

    // The process's store, loaded at first use from the application-support folder.
    static PreferenceStore& instance();
    // Tests: drop the process's store so the next instance() reloads from disk.
    static void resetInstance();
    // Starts reading the process's store on a thread of its own, for instance() to take when it
    // is first asked: the program's start goes on meanwhile. Call once the application's name is set.
    static void readAhead();

    explicit PreferenceStore(QString filePath, QObject* parent = nullptr);
    ~PreferenceStore() override;

    QString filePath() const { return m_filePath; }

    bool containsKey(const QString& key) const;
    QStringList keys() const;
    std::optional<Value> get(const QString& key) const;
    // Typed reads give nothing when the key is missing or holds another type (an integer is
    // accepted where a double is asked for).
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QString> getString(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    // Each returns true once the value is on disk, false when the file could not be written.
    QCoro::Task<bool> setBool(QString key, bool value);
    QCoro::Task<bool> setInt(QString key, qint64 value);
    QCoro::Task<bool> setDouble(QString key, double value);
    QCoro::Task<bool> setString(QString key, QString value);
    QCoro::Task<bool> setStringList(QString key, QStringList value);
    QCoro::Task<bool> remove(QString key);
    QCoro::Task<bool> clear();

    // Writes pending changes now (also done on destruction and when the application quits).
    bool flush();

    // The values a preference file's text holds; none for text that is not a JSON object (or nests
    // too deep). Large texts are taken out directly, past the JSON parser, and come out as the
    // parser would give them; `parsed` reads them through the parser.
    enum class LargeTexts { direct, parsed };
    static std::optional<std::map<QString, Value>> readValues(
        const QByteArray& text, LargeTexts large = LargeTexts::direct);

    // A store's file as read: whether it is there, and its values when they could be read.
    struct FileRead {
        bool exists = false;
        std::optional<std::map<QString, Value>> values;
    };
    static FileRead readFile(const QString& path);

Q_SIGNALS:
    void flushed(bool ok);

private:
    QCoro::Task<bool> set(QString key, std::optional<Value> value);
    QCoro::Task<bool> commitChange();
    void load();
    void scheduleFlush();

    QString m_filePath;
    std::map<QString, Value> m_values;
    // Each entry as the file holds it, made at the first write after the value changed: a write
    // encodes only what changed (the books preference alone holds megabytes).
    std::map<QString, std::string> m_encoded;
    bool m_dirty = false;
    bool m_flushScheduled = false;
    quint64 m_generation = 0; // bumped by every change
    quint64 m_flushedGeneration = 0;
    bool m_lastFlushOk = true;
    struct PendingWrite;
    std::vector<PendingWrite*> m_pendingWrites; // setters waiting for their change to reach the disk
};

} // namespace veskly
