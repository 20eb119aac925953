#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One release of the application as the update feed lists it.
struct ReleaseHistoryItem {
    QString version;                  // as shown to users
    QString build;                    // the build number; the item's identity in lists
    std::optional<QDateTime> pubDate; // publication date
    std::optional<QString> notes;     // release notes, HTML or plain text
    bool beta = false;                // belongs to the beta channel

    bool operator==(const ReleaseHistoryItem&) const = default;
};
