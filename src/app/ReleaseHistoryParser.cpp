/*
 * Reads the update feed as a stream of XML events and collects its releases in document order.
 * parse() passes tags and text to a delegate, which gathers the text of the current element,
 * stores it in a field at the closing tag and adds the release when the item closes. An item
 * without a version or a build is left out, whereas an unreadable date only leaves the date empty.
 * Malformed XML ends the reading, and items completed before it are kept.
 */
#include "ReleaseHistoryParser.h"

#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

namespace {

// The event handler of one parse.
class ParserDelegate final {
public:
    QList<ReleaseHistoryItem> items;

    void startElement(QStringView name)
    {
        // Each tag starts a fresh text, so the line breaks and indentation between elements never
        // reach a field.
        m_textBuffer.clear();
        if (name == u"item") {
            m_inItem = true;
            // Without these resets, an item lacking an element would take over the previous item's
            // value.
            m_version.reset();
            m_build.reset();
            m_pubDateText.reset();
            m_notes.reset();
            m_beta = false;
        }
    }

    void characters(QStringView text)
    {
        // Appended, because the reader may deliver one element's text in several pieces.
        if (m_inItem)
            m_textBuffer += text;
    }

    void endElement(QStringView name)
    {
        // Ignores elements of the surrounding channel, such as its own "pubDate".
        if (!m_inItem)
            return;
        const QString trimmed = m_textBuffer.trimmed();
        if (name == u"glint:shortVersionString") {
            m_version = trimmed;
        } else if (name == u"glint:version") {
            m_build = trimmed;
        } else if (name == u"pubDate") {
            m_pubDateText = trimmed;
        } else if (name == u"description") {
            m_notes = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
        } else if (name == u"glint:channel") {
            if (trimmed == u"beta")
                m_beta = true;
        } else if (name == u"item") {
            m_inItem = false;
            if (m_version && !m_version->isEmpty() && m_build && !m_build->isEmpty()) {
                const std::optional<QDateTime> date =
                    m_pubDateText ? ReleaseHistoryParser::parseDate(*m_pubDateText)
                                  : std::nullopt;
                items.append({*m_version, *m_build, date, m_notes, m_beta});
            }
        }
        m_textBuffer.clear();
    }

private:
    bool m_inItem = false;
    std::optional<QString> m_version;
    std::optional<QString> m_build;
    std::optional<QString> m_pubDateText;
    std::optional<QString> m_notes;
    bool m_beta = false;
    QString m_textBuffer;
};

// Zero-based position, or -1 when absent. parseDate() adds 1 for the month number; its pattern
// admits only listed names, so -1 does not occur there.
int indexIn(const QStringList& names, QStringView name)
{
    for (int i = 0; i < names.size(); ++i)
        if (names.at(i) == name)
            return i;
    return -1;
}

} // namespace

QList<ReleaseHistoryItem> ReleaseHistoryParser::parse(const QByteArray& document)
{
    ParserDelegate delegate;
    QXmlStreamReader xml(document);
    // With namespace processing off, names are compared as written, prefix included
    // ("glint:version"), and an undeclared prefix is no error.
    xml.setNamespaceProcessing(false);
    while (!xml.atEnd() && !xml.hasError()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            delegate.startElement(xml.qualifiedName());
            break;
        case QXmlStreamReader::Characters:
            delegate.characters(xml.text());
            break;
        case QXmlStreamReader::EndElement:
            delegate.endElement(xml.qualifiedName());
            break;
        default:
            break;
        }
    }
    return delegate.items;
}

// Checks the shape by pattern, then the ranges, and converts to UTC: "Tue, 05 Mar 2024 14:30:00
// +0200" gives month 2 + 1 = 3, an offset of 7200 seconds and 12:30 UTC. The weekday must be a
// known name but is not compared with the date.
std::optional<QDateTime> ReleaseHistoryParser::parseDate(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\\d{2}) "
                       "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\\d{4}) "
                       "(\\d{2}):(\\d{2}):(\\d{2}) ([+-])(\\d{2})(\\d{2})$"));
    static const QStringList months = {
        QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
        QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
        QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&match](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(4), indexIn(months, match.capturedView(3)) + 1, number(2));
    const QTime time(number(5), number(6), number(7));
    const int zoneHours = number(9);
    const int zoneMinutes = number(10);
    // The pattern checks only digit counts, so a 31 February or an hour of 25 is turned away here.
    if (!date.isValid() || !time.isValid() || zoneHours > 18 || zoneMinutes > 59)
        return std::nullopt;
    // The sign covers hours and minutes together: "-0330" is -(10800 + 1800) = -12600 seconds.
    const int sign = match.capturedView(8) == u"-" ? -1 : 1;
    const QDateTime moment(date, time, Qt::OffsetFromUTC,
                           sign * (zoneHours * 3600 + zoneMinutes * 60));
    if (!moment.isValid())
        return std::nullopt;
    return moment.toUTC();
}
