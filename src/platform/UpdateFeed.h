#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace platform {

// One release in the update feed, as the updater reads it.
struct UpdateFeedItem {
    QString version; // "glint:shortVersionString"
    QString build;   // "glint:version"
    QString channel; // "glint:channel"; empty for the default channel
    QString link;    // the item's "link": its release page

    bool operator==(const UpdateFeedItem&) const = default;
};

// The updater's reading of the update feed (an RSS document whose items carry the
// "glint:"-prefixed release elements, matched by their names as written).
class UpdateFeed final {
public:
    UpdateFeed() = delete;

    struct Result {
        QList<UpdateFeedItem> items; // every item with a version and a build, in document order
        bool wellFormed = false;     // false when the document is not XML or breaks off
    };

    static Result parse(const QByteArray& document);

    // Compares two build numbers piece by piece at the dots: pieces made of digits compare as
    // numbers, others as text; a missing piece counts as 0 ("1.2" equals "1.2.0").
    // Negative, zero or positive as a is older, the same or newer than b.
    static int compareBuilds(const QString& a, const QString& b);
};

} // namespace platform
