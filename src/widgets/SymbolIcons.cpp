/*
 * Looks up symbol names in a constant table and turns them into tinted images. `find` scans the
 * table for a name, and its result decides both what `contains` answers and which path
 * `resourcePath` gives; a miss leads to the placeholder's path, so unknown names still go through
 * the same drawing steps. `render` asks a cache first, then loads the SVG from that path, draws it
 * centred in a square and recolours what was painted. The cache belongs to the calling thread, so
 * rendering on several threads needs no lock here.
 */
#include "SymbolIcons.h"

#include <QCache>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// The views point at string literals, which live as long as the program, so a row can be pointed
// to at any time. The file is stated separately because it may differ from the name:
// "puzzlepiece.extension" is drawn from extension.puzzle.svg. Row order matters twice: `names`
// reports it, and `find` stops at the first match, so a second row with the same name would not be
// reached by a lookup.
struct Entry {
    std::u16string_view name;
    std::u16string_view file; // below :/symbols/
};

// Two names may share a file; every file is drawn on a 24×24 grid in black.
constexpr auto table = std::to_array<Entry>({
    {u"antenna.radiowaves.left.and.right", u"antenna.radiowaves.left.and.right.svg"},
    {u"applelogo", u"applelogo.svg"},
    {u"arrow.clockwise", u"arrow.clockwise.svg"},
    {u"arrow.clockwise.icloud", u"arrow.clockwise.icloud.svg"},
    {u"arrow.counterclockwise", u"arrow.counterclockwise.svg"},
    {u"arrow.down.circle", u"arrow.down.circle.svg"},
    {u"arrow.left.arrow.right", u"arrow.left.arrow.right.svg"},
    {u"arrow.triangle.2.circlepath", u"arrow.triangle.2.circlepath.svg"},
    {u"arrow.triangle.branch", u"arrow.triangle.branch.svg"},
    {u"arrow.triangle.swap", u"arrow.triangle.swap.svg"},
    {u"arrow.up.forward.app", u"arrow.up.forward.app.svg"},
    {u"arrow.up.right.square", u"arrow.up.right.square.svg"},
    {u"bitcoinsign.circle.fill", u"bitcoinsign.circle.fill.svg"},
    {u"bolt.fill", u"bolt.fill.svg"},
    {u"bolt.horizontal", u"bolt.horizontal.svg"},
    {u"bolt.horizontal.circle.fill", u"bolt.horizontal.circle.fill.svg"},
    {u"brain.head.profile", u"brain.head.profile.svg"},
    {u"checklist", u"checklist.svg"},
    {u"checkmark", u"checkmark.svg"},
    {u"checkmark.circle", u"checkmark.circle.svg"},
    {u"checkmark.circle.fill", u"checkmark.circle.fill.svg"},
    {u"checkmark.seal.fill", u"checkmark.seal.fill.svg"},
    {u"chevron.left.forwardslash.chevron.right", u"chevron.left.forwardslash.chevron.right.svg"},
    {u"circle", u"circle.svg"},
    {u"circle.fill", u"circle.fill.svg"},
    {u"clock.fill", u"clock.fill.svg"},
    {u"cloud.fill", u"cloud.fill.svg"},
    {u"control", u"control.svg"},
    {u"curlybraces", u"curlybraces.svg"},
    {u"cylinder.split.1x2.fill", u"cylinder.split.1x2.fill.svg"},
    {u"desktopcomputer", u"desktopcomputer.svg"},
    {u"doc.on.clipboard", u"doc.on.clipboard.svg"},
    {u"doc.on.doc", u"doc.on.doc.svg"},
    {u"doc.richtext", u"doc.richtext.svg"},
    {u"doc.richtext.fill", u"doc.richtext.fill.svg"},
    {u"dot.radiowaves.left.and.right", u"dot.radiowaves.left.and.right.svg"},
    {u"dot.radiowaves.up.forward", u"dot.radiowaves.up.forward.svg"},
    {u"envelope", u"envelope.svg"},
    {u"envelope.fill", u"envelope.fill.svg"},
    {u"exclamationmark.circle", u"exclamationmark.circle.svg"},
    {u"exclamationmark.triangle", u"exclamationmark.triangle.svg"},
    {u"exclamationmark.triangle.fill", u"exclamationmark.triangle.fill.svg"},
    {u"eye", u"eye.svg"},
    {u"eye.slash", u"eye.slash.svg"},
    {u"folder", u"folder.svg"},
    {u"folder.badge.gearshape", u"folder.badge.gearshape.svg"},
    {u"folder.badge.plus", u"folder.badge.plus.svg"},
    {u"gamecontroller.fill", u"gamecontroller.fill.svg"},
    {u"gearshape", u"gearshape.svg"},
    {u"globe", u"globe.svg"},
    {u"hourglass", u"hourglass.svg"},
    {u"info.circle.fill", u"info.circle.fill.svg"},
    {u"ladybug", u"ladybug.svg"},
    {u"leaf.fill", u"leaf.fill.svg"},
    {u"link", u"link.svg"},
    {u"link.badge.plus", u"link.badge.plus.svg"},
    {u"list.bullet.rectangle", u"list.bullet.rectangle.svg"},
    {u"lock.open", u"lock.open.svg"},
    {u"music.note", u"music.note.svg"},
    {u"network", u"network.svg"},
    {u"paintbrush.pointed", u"paintbrush.pointed.svg"},
    {u"pause.fill", u"pause.fill.svg"},
    {u"play.fill", u"play.fill.svg"},
    {u"play.rectangle.fill", u"play.rectangle.fill.svg"},
    {u"plus", u"plus.svg"},
    {u"plus.circle", u"plus.circle.svg"},
    {u"power", u"power.svg"},
    {u"puzzlepiece.extension", u"extension.puzzle.svg"},
    {u"puzzlepiece.extension.fill", u"extension.puzzle.fill.svg"},
    {u"questionmark.circle.fill", u"questionmark.circle.fill.svg"},
    {u"server.rack", u"server.rack.svg"},
    {u"shippingbox", u"shippingbox.svg"},
    {u"shippingbox.fill", u"shippingbox.fill.svg"},
    {u"slider.horizontal.3", u"slider.horizontal.3.svg"},
    {u"sparkles", u"sparkles.svg"},
    {u"square.and.arrow.down", u"square.and.arrow.down.svg"},
    {u"square.grid.2x2", u"square.grid.2x2.svg"},
    {u"square.grid.2x2.fill", u"square.grid.2x2.fill.svg"},
    {u"square.stack.3d.up.fill", u"square.stack.3d.up.fill.svg"},
    {u"stop.fill", u"stop.fill.svg"},
    {u"terminal", u"terminal.svg"},
    {u"terminal.fill", u"terminal.fill.svg"},
    {u"text.alignleft", u"text.alignleft.svg"},
    {u"text.word.spacing", u"text.word.spacing.svg"},
    {u"trash", u"trash.svg"},
    {u"wand.and.stars", u"wand.and.stars.svg"},
    {u"wifi.slash", u"wifi.slash.svg"},
    {u"wrench.and.screwdriver", u"wrench.and.screwdriver.svg"},
    {u"xmark", u"xmark.svg"},
    {u"xmark.circle.fill", u"xmark.circle.fill.svg"},
    {u"xmark.octagon.fill", u"xmark.octagon.fill.svg"},
    // The account screens.
    {u"arrow.right", u"arrow.right.svg"},
    {u"arrow.triangle.2.circlepath.circle.fill", u"arrow.triangle.2.circlepath.circle.fill.svg"},
    {u"bolt.horizontal.fill", u"bolt.horizontal.fill.svg"},
    {u"checkmark.shield.fill", u"checkmark.shield.fill.svg"},
    {u"circle.dashed", u"circle.dashed.svg"},
    {u"envelope.badge", u"envelope.badge.svg"},
    {u"exclamationmark.circle.fill", u"exclamationmark.circle.fill.svg"},
    {u"key.horizontal", u"key.horizontal.svg"},
    {u"laptopcomputer", u"laptopcomputer.svg"},
    {u"link.circle.fill", u"link.circle.fill.svg"},
    {u"questionmark", u"questionmark.svg"},
    {u"rectangle.portrait.and.arrow.right", u"rectangle.portrait.and.arrow.right.svg"},
    // The app library's categories, badges and links.
    {u"star", u"star.svg"},
    {u"doc.text", u"doc.text.svg"},
    {u"chart.bar", u"chart.bar.svg"},
    {u"lock", u"lock.svg"},
    // The restore sheet.
    {u"key.horizontal.fill", u"key.horizontal.fill.svg"},
    {u"magnifyingglass", u"magnifyingglass.svg"},
    {u"chevron.right", u"chevron.right.svg"},
    {u"arrow.up.right", u"arrow.up.right.svg"},
    // The storage card, its capacity bars and the protection badge.
    {u"arrow.turn.down.right", u"arrow.turn.down.right.svg"},
    {u"lock.fill", u"lock.fill.svg"},
    {u"shield.lefthalf.filled.badge.checkmark", u"shield.lefthalf.filled.badge.checkmark.svg"},
    // Where Runners live: the disks, the destination sheet and the recovery phrase.
    {u"externaldrive", u"externaldrive.svg"},
    {u"externaldrive.fill", u"externaldrive.fill.svg"},
    {u"externaldrive.badge.questionmark", u"externaldrive.badge.questionmark.svg"},
    {u"internaldrive.fill", u"internaldrive.fill.svg"},
    {u"key.fill", u"key.fill.svg"},
});

// Copies the text into a QString. The length is passed along because a string view does not
// promise a terminating null.
QString view(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Gives the row for an exact, case-sensitive match, or null. The pointer leads into the static
// table, so callers neither free it nor worry about how long it lasts.
const Entry* find(const QString& name)
{
    // A linear scan, so the rows need no sorting. Each name is wrapped in a QStringView and
    // compared in place, which avoids building a QString per row.
    const auto it = std::find_if(table.begin(), table.end(), [&name](const Entry& entry) {
        return QStringView(entry.name.data(), static_cast<qsizetype>(entry.name.size())) == name;
    });
    return it == table.end() ? nullptr : &*it;
}

} // namespace

namespace SymbolIcons {

QStringList names()
{
    QStringList all;
    all.reserve(static_cast<qsizetype>(table.size()));
    for (const Entry& entry : table)
        all.append(view(entry.name));
    return all;
}

// Lets a caller tell a real icon from the placeholder beforehand, since `resourcePath` and
// `render` give no sign of a miss.
bool contains(const QString& name)
{
    return find(name) != nullptr;
}

QString placeholderPath()
{
    return QStringLiteral(":/symbols/placeholder.svg");
}

QString resourcePath(const QString& name)
{
    // For example "puzzlepiece.extension" gives ":/symbols/extension.puzzle.svg", while "Plus"
    // with a capital misses and gives the placeholder's path.
    const Entry* entry = find(name);
    return entry ? QStringLiteral(":/symbols/") + view(entry->file) : placeholderPath();
}

QImage render(const QString& name, const QColor& color, const QSize& pixelSize)
{
    // Long lists draw the same few symbols over and over; keep the recent renderings.
    thread_local QCache<QString, QImage> recent(512);
    // The key must hold everything that changes the pixels: name, width, height and colour. The
    // colour goes in with 16 bits per channel, alpha included, so the same ink at two opacities
    // gets two entries. The separators keep the numbers apart. A new input to the drawing has to
    // be added here too, or a stale image would be returned.
    const QString key = name + u'|' + QString::number(pixelSize.width()) + u'x' +
                        QString::number(pixelSize.height()) + u'|' +
                        QString::number(color.rgba64(), 16);
    // The cache still owns the image behind this pointer and may drop it on a later insert, so it
    // is returned by value at once. The copy is cheap, because QImage shares its pixels until one
    // side writes.
    if (const QImage* cached = recent.object(key))
        return *cached;

    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    // An empty size gives a null image, which cannot be painted on. It is returned as it is and
    // not cached.
    if (image.isNull())
        return image;
    // A new QImage starts with undefined pixels, and the recolouring below depends on alpha being
    // zero wherever the symbol leaves a gap.
    image.fill(Qt::transparent);
    QSvgRenderer renderer(resourcePath(name));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The side is a floating-point number so that the centring below keeps halves. At 24×17 pixels
    // the side is 17 and the square starts at x = 3.5, y = 0; whole-number division would shift it
    // to 3.
    const qreal side = std::min(pixelSize.width(), pixelSize.height());
    renderer.render(&painter, QRectF((pixelSize.width() - side) / 2,
                                     (pixelSize.height() - side) / 2, side, side));
    // Keep the drawing's coverage, take the colour (and its alpha) from `color`.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn multiplies the fill by the alpha already in the image. An edge pixel covered by
    // half, filled with a colour of alpha 0.5, ends at 0.25; untouched pixels stay transparent.
    // This is why the black of the drawing does not show in the result.
    painter.fillRect(image.rect(), color);
    // The painter must let go of the image before it is copied: a QImage that is still being
    // painted on is copied in full instead of shared.
    painter.end();
    // The cache takes ownership of the new QImage. Each entry has the default cost of 1, so the
    // limit of 512 counts images, not bytes, and the least recently used ones go first.
    recent.insert(key, new QImage(image));
    return image;
}

} // namespace SymbolIcons
