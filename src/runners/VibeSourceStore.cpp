/*
 * Keeps the id-to-path dictionary as one preferences value and holds no copy of it: a lookup reads
 * it afresh, and a save or removal reads it, changes one entry and writes the whole back.
 */
#include "VibeSourceStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonValue>

VibeSourceStore::VibeSourceStore(platform::Preferences& defaults, QString key)
    : m_defaults(&defaults)
    , m_setting{std::move(key), {}}
{
}

QString VibeSourceStore::standardized(const QString& path)
{
    // With the current folder /home/u, "src/../app" becomes /home/u/app.
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path
                                                      : QDir::current().absoluteFilePath(path));
}

QJsonObject VibeSourceStore::folders() const
{
    const QJsonObject stored = m_setting.read(*m_defaults);
    // One value that is not a string voids the whole dictionary: {"a": "/src", "b": 3} reads as
    // empty, "a" included.
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        if (!it.value().isString())
            return {};
    }
    return stored;
}

std::optional<QString> VibeSourceStore::sourceURL(const QString& bucketId) const
{
    const QString path = folders().value(bucketId).toString();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

void VibeSourceStore::save(const QString& folder, const QString& bucketId)
{
    QJsonObject all = folders();
    all.insert(bucketId, standardized(folder));
    m_setting.write(*m_defaults, all);
}

void VibeSourceStore::remove(const QString& bucketId)
{
    QJsonObject all = folders();
    all.remove(bucketId);
    m_setting.write(*m_defaults, all);
}
