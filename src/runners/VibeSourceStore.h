#pragma once

// Which source folder is connected to which Runner: one dictionary from Runner id to the
// folder's absolute path, kept in the user's preferences. Used on the GUI thread.

#include "RunnersStoredItems.h"

#include "platform/Preferences.h"

#include <QString>

#include <optional>

class VibeSourceStore final {
public:
    static inline const QString standardKey = vibeSourceFoldersSetting().key;

    // `defaults` is not owned and must outlive the store and its copies.
    explicit VibeSourceStore(platform::Preferences& defaults, QString key = standardKey);
    // The store the application uses: the user's preferences under standardKey.
    static VibeSourceStore standard(platform::Preferences& userPreferences)
    {
        return VibeSourceStore(userPreferences);
    }

    const QString& key() const { return m_setting.key; }

    // The remembered folder's path; none without an entry or with an empty one.
    std::optional<QString> sourceURL(const QString& bucketId) const;
    // Remembers the folder, made absolute with "." and ".." removed (links are not resolved).
    void save(const QString& folder, const QString& bucketId);
    void remove(const QString& bucketId);

    // Absolute, with "." and ".." components removed; symbolic links are kept.
    static QString standardized(const QString& path);

private:
    // The stored dictionary; anything that is not a dictionary of texts reads as empty.
    QJsonObject folders() const;

    platform::Preferences* m_defaults;
    // The declared setting, under the store's own key.
    platform::Setting<QJsonObject> m_setting;
};
