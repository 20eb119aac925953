/*
 * Derives a hue and an icon name from a template's own data, with no stored state, so the same
 * template gets the same look on every run. The hue is a hash of the id; the icon comes from a
 * table of exact ids, then from keywords in the template's texts, then from a fixed fallback.
 */
#include "TemplateSymbols.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace {

// The views point into string literals, which live as long as the program, so the tables own and
// copy nothing.
struct Pair {
    std::u16string_view key;
    std::u16string_view symbol;
};

constexpr auto byId = std::to_array<Pair>({
    {u"jellyfin", u"play.rectangle.fill"},
    {u"ollama", u"brain.head.profile"},
    {u"openclaw", u"brain.head.profile"},
    {u"openclaw-desktop", u"desktopcomputer"},
    {u"lnbits", u"bitcoinsign.circle.fill"},
    {u"nginx", u"globe"},
    {u"node", u"chevron.left.forwardslash.chevron.right"},
    {u"python", u"terminal.fill"},
    {u"postgres", u"cylinder.split.1x2.fill"},
    {u"mysql", u"cylinder.split.1x2.fill"},
    {u"mongo", u"leaf.fill"},
    {u"redis", u"bolt.fill"},
    {u"wordpress", u"doc.richtext.fill"},
    {u"ghost", u"doc.richtext.fill"},
    {u"nextcloud", u"cloud.fill"},
    {u"centrifugo", u"antenna.radiowaves.left.and.right"},
    {u"funkwhale", u"music.note"},
    {u"livestream", u"dot.radiowaves.up.forward"},
    {u"minecraft", u"gamecontroller.fill"},
    {u"minecraft-paper", u"gamecontroller.fill"},
});

// Tried in this order; the first keyword found anywhere in the text wins.
constexpr auto byKeyword = std::to_array<Pair>({
    {u"stream", u"dot.radiowaves.up.forward"},
    {u"video", u"play.rectangle.fill"},
    {u"media", u"play.rectangle.fill"},
    {u"music", u"music.note"},
    {u"llm", u"brain.head.profile"},
    {u" ai", u"brain.head.profile"},
    {u"database", u"cylinder.split.1x2.fill"},
    {u"sql", u"cylinder.split.1x2.fill"},
    {u"cache", u"bolt.fill"},
    {u"cms", u"doc.richtext.fill"},
    {u"blog", u"doc.richtext.fill"},
    {u"wallet", u"bitcoinsign.circle.fill"},
    {u"lightning", u"bitcoinsign.circle.fill"},
    {u"web server", u"globe"},
    {u"file sync", u"cloud.fill"},
    {u"pub/sub", u"antenna.radiowaves.left.and.right"},
    {u"messaging", u"antenna.radiowaves.left.and.right"},
    {u"runtime", u"chevron.left.forwardslash.chevron.right"},
});

// Passes the length along, so no terminator is needed and no text is copied.
QStringView viewOf(std::u16string_view text)
{
    return QStringView(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// Returns a fraction of the colour circle, from 0 up to but not including 1; an empty id gets a
// fixed 43/360.
double templateHue(const QString& templateId)
{
    const QByteArray bytes = templateId.toUtf8();
    if (bytes.isEmpty())
        return 43.0 / 360.0;
    std::uint64_t h = 0x14650FB0739D0383ULL;
    for (const char byte : bytes) {
        // `char` may be signed. Without the cast a byte such as 0xC3 could widen to a negative
        // value and set all the upper bits, giving non-ASCII ids another hue on some platforms.
        h ^= static_cast<std::uint8_t>(byte);
        // Unsigned overflow wraps by definition, so the result is the same everywhere.
        h *= 0x100000001B3ULL;
    }
    // A remainder of 90 gives 0.25.
    return static_cast<double>(h % 360) / 360.0;
}

QString templateIcon(const DeployTemplate& deployTemplate)
{
    for (const Pair& pair : byId) {
        if (viewOf(pair.key) == deployTemplate.id)
            return viewOf(pair.symbol).toString();
    }
    // Lowercased because the keywords are. The table order decides between several hits: "Video
    // streaming" takes the "stream" icon, not the "video" one. The space in " ai" keeps a word
    // like "email" from matching.
    const QString text = (deployTemplate.name + u' ' + deployTemplate.tagline.value_or(QString()) +
                          u' ' + deployTemplate.description.value_or(QString()))
                             .toLower();
    for (const Pair& pair : byKeyword) {
        if (text.contains(viewOf(pair.key)))
            return viewOf(pair.symbol).toString();
    }
    return QStringLiteral("shippingbox.fill");
}
