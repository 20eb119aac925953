#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <variant>

namespace platform {

// The user's preferences: typed values under text keys, persisted as one JSON file.
//
// A value keeps the type it was stored with; reading it as another type gives nullopt,
// exactly as if it were absent. With an empty file path the store lives in memory only
// (tests). A file that cannot be parsed is renamed aside ("<name>.corrupt-<time>", with a
// number added when that name is taken) and the store starts empty, so nothing the user had is
// silently overwritten. An entry that cannot be read (an unknown type, a damaged value) is
// absent for reading but kept in the file until its key is set or removed.
//
// Reads and writes may come from any thread; `changed` is emitted on the writer's thread.
class Preferences final : public QObject {
    Q_OBJECT
public:
    using Dictionary = QJsonObject;
    using Value = std::variant<bool, qint64, double, QString, QByteArray, QJsonObject, QJsonArray>;

    explicit Preferences(QString filePath = {}, QObject* parent = nullptr);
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

signals:
    void changed(const QString& key);

private:
    template <typename T> std::optional<T> get(const QString& key) const;
    void set(const QString& key, Value value);
    void load();
    // Renames the file aside under a free name; the name.
    QString setAside() const;
    void saveLocked();

    QString m_filePath;
    mutable QMutex m_mutex;
    std::map<QString, Value> m_values;
    QJsonObject m_unreadable; // entries as they were in the file

    QString m_loadWarning;
    QString m_saveError;
};

} // namespace platform
