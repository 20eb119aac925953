/*
 * Reads releases out of the feed's XML and orders their build numbers. parse() walks the document
 * once, fills one item between its start and end tags and keeps it if it has both a version and a
 * build. compareBuilds() works apart from it on two strings, and the first differing pair of
 * pieces decides.
 */
#include "UpdateFeed.h"

#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace platform {

UpdateFeed::Result UpdateFeed::parse(const QByteArray& document)
{
    Result result;
    QXmlStreamReader xml(document);
    // With namespace processing off, a prefix that the document never declares is no error.
    xml.setNamespaceProcessing(false);
    std::optional<UpdateFeedItem> item;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringView name = xml.qualifiedName();
            if (name == u"item") {
                item.emplace();
            } else if (item) {
                QString* field = nullptr;
                if (name == u"glint:shortVersionString")
                    field = &item->version;
                else if (name == u"glint:version")
                    field = &item->build;
                else if (name == u"glint:channel")
                    field = &item->channel;
                else if (name == u"link")
                    field = &item->link;
                // This reads through the field's end tag, and text inside child elements is joined
                // in instead of raising an error.
                if (field)
                    *field = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            }
        } else if (xml.isEndElement() && xml.qualifiedName() == u"item" && item) {
            if (!item->version.isEmpty() && !item->build.isEmpty())
                result.items.append(*item);
            item.reset();
        }
    }
    // An error also ends the loop, so items completed before it stay in the result.
    result.wellFormed = !xml.hasError();
    return result;
}

namespace {

bool allDigits(QStringView piece)
{
    if (piece.isEmpty())
        return false;
    for (QChar c : piece)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Needs digits only. Nothing is converted, so nothing overflows: once leading zeros are gone the
// longer piece is larger, and equal lengths compare as text. "007" against "10" is one digit
// against two, giving -1.
int compareNumbers(QStringView a, QStringView b)
{
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

int UpdateFeed::compareBuilds(const QString& a, const QString& b)
{
    const QStringList left = a.split(u'.');
    const QStringList right = b.split(u'.');
    const qsizetype count = std::max(left.size(), right.size());
    const QString zero = QStringLiteral("0");
    for (qsizetype i = 0; i < count; ++i) {
        const QString& x = i < left.size() ? left.at(i) : zero;
        const QString& y = i < right.size() ? right.at(i) : zero;
        // For "1.10" and "1.9" the second pair decides: 10 is newer than 9 as a number, though
        // "10" sorts first as text.
        const int order = allDigits(x) && allDigits(y) ? compareNumbers(x, y) : x.compare(y);
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

} // namespace platform
