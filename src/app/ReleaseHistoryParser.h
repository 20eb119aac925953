#pragma once

#include "ReleaseHistoryItem.h"

#include <QByteArray>

// Reads the update feed's items. Element names are matched exactly as written, prefix
// included ("glint:shortVersionString", "glint:version", "glint:channel", "pubDate",
// "description"); attributes and every other element are passed over. The parse runs to the
// end or to the first error: items complete by then are kept, in document order. An item
// without a version or a build is dropped. Safe on any thread.
class ReleaseHistoryParser final {
public:
    ReleaseHistoryParser() = delete;

    static QList<ReleaseHistoryItem> parse(const QByteArray& document);

    // A date in the fixed RFC 822 form "EEE, dd MMM yyyy HH:mm:ss Z" with English day and month
    // names and a numeric zone ("Tue, 03 Jun 2025 14:05:00 +0200"); none for anything else.
    static std::optional<QDateTime> parseDate(const QString& text);
};
