#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <variant>

namespace platform {

// The user's preferences: typed values under text keys, persisted as one JSON file, readable by
// the user alone.
//
// A value keeps the type it was stored with; reading it as another type gives nullopt,
// exactly as if it were absent. With an empty file path the store lives in memory only
// (tests). An entry that cannot be read (an unknown type, a damaged value) is absent for
// reading but kept in the file until its key is set or removed.
//
// Each save keeps the file it replaces, when that was whole, as "<name>.previous". A file that
// cannot be parsed as a whole (cut short, a key given twice) is kept aside
// ("<name>.corrupt-<time>", with a number added when that name is taken) and nothing the user
// had is lost: the store starts from the previous file, then takes every entry of the damaged
// one that still parses (of a key given twice, the first); loadWarning() says what was set
// aside. A preferences file that is a symbolic link stays one: saves go to its target.
//
// A file of backgroundSaveBytes or more is written on a worker thread, the latest values
// only; flush() waits for it. Reads and writes may come from any thread; `changed` is emitted
// on the writer's thread.
class Preferences final : public QObject {
    Q_OBJECT
public:
    using Dictionary = QJsonObject;
    using Value = std::variant<bool, qint64, double, QString, QByteArray, QJsonObject, QJsonArray>;

    // Files this large are written off the calling thread.
    static constexpr qsizetype backgroundSaveBytes = 256 * 1024;

    explicit Preferences(QString filePath = {}, QObject* parent = nullptr);
    // Waits for a save under way.
    ~Preferences() override;

    const QString& filePath() const { return m_filePath; }
    // Non-empty when the file on disk was unreadable at load and was set aside, or when some
    // of its entries could not be read.
    QString loadWarning() const;

    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> real(const QString& key) const;
    std::optional<QString> text(const QString& key) const;
    std::optional<QByteArray> bytes(const QString& key) const;
    std::optional<QJsonObject> dictionary(const QString& key) const;
    std::optional<QJsonArray> list(const QString& key) const;

    bool contains(const QString& key) const;
    QStringList keys() const;

    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setReal(const QString& key, double value);
    void setText(const QString& key, const QString& value);
    void setBytes(const QString& key, const QByteArray& value);
    void setDictionary(const QString& key, const QJsonObject& value);
    void setList(const QString& key, const QJsonArray& value);
    void remove(const QString& key);
    void removeAll();

    // The error of the last failed save, empty after a successful one.
    QString lastSaveError() const;
    // Returns once every save asked for so far is on disk (or failed).
    void flush();
    // Called on the thread that writes the file, just before each write (tests).
    void setSaveObserver(std::function<void()> observer);

signals:
    void changed(const QString& key);

private:
    struct Snapshot {
        std::map<QString, Value> values;
        QJsonObject unreadable;
    };

    template <typename T> std::optional<T> get(const QString& key) const;
    void set(const QString& key, Value value);
    void load();
    // Takes the entries of `root` (a whole file) into the store.
    QStringList take(const QJsonObject& root);
    // Keeps the damaged file's bytes aside under a free name; the name.
    QString setAside(const QByteArray& bytes) const;
    void saveLocked();
    // Writes `snapshot` where the file lives (through a link), keeping the former file as the
    // previous one when it was whole. The error; empty when it was written.
    QString write(const Snapshot& snapshot);
    void writeInBackground();
    // Where the file's bytes live: the target of a link at filePath(), else filePath().
    QString targetPath() const;

    QString m_filePath;
    mutable QMutex m_mutex;
    std::map<QString, Value> m_values;
    QJsonObject m_unreadable; // entries as they were in the file
    std::atomic<bool> m_fileWhole{false}; // the file on disk was read whole or written here
    std::atomic<qsizetype> m_fileBytes{0};

    // The background writer: the latest values not yet written, and whether it runs.
    QMutex m_writeMutex;
    QWaitCondition m_written;
    std::optional<Snapshot> m_pending;
    bool m_writing = false;
    std::function<void()> m_saveObserver;

    QString m_loadWarning;
    QString m_saveError;
};

} // namespace platform
