/*
 * Supplies the shared colours, category symbols, tooltip and button styling, and four self-painted
 * widgets. Each widget keeps its text and state, reports a size from font metrics, and draws
 * itself from scratch in paintEvent. Measuring and drawing must therefore use the same fonts and
 * gaps, or text is clipped or misplaced. RatingLine goes one step further: its ratings become a
 * list of runs, and one function picks the runs that fit, for drawing and for reporting alike.
 */
#include "LibraryParts.h"

#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"
#include "library/TemplateRatingsTable.h"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace LibraryParts {

namespace {

// Judges by the window colour's lightness, which runs from 0 to 255: a window of (30, 30, 30) has
// lightness 30 and counts as dark, a white one has 255 and counts as light.
bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

// The small font of the rating line, the pills and the sidebar counts. Bold text is wider, so a
// text must be measured with the same `bold` it is drawn with.
QFont caption2Font(bool bold = false)
{
    QFont font = ViewStyle::scaledFont(0.8, bold ? QFont::DemiBold : QFont::Normal);
    return font;
}

} // namespace

QColor ratingGold(const QPalette& palette)
{
    if (isDark(palette))
        return QColor(0xff, 0xd6, 0x0a);
    // The bright yellow would have too little contrast on a light window, so this is a dark gold
    // of roughly (140, 102, 5).
    return QColor::fromRgbF(0.55f, 0.40f, 0.02f, 1.0f);
}

QColor accentColor(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

QColor orange()
{
    return ViewStyle::orange();
}

QColor green()
{
    return ViewStyle::green();
}

QString categorySymbol(const QString& category)
{
    // Built once, on the first call. The lookup is exact and case-sensitive; a name that is not in
    // the table, such as "Featured", gets the grid symbol.
    static const QHash<QString, QString> symbols = {
        {QStringLiteral("AI"), QStringLiteral("sparkles")},
        {QStringLiteral("Websites & Blogs"), QStringLiteral("globe")},
        {QStringLiteral("Files & Sync"), QStringLiteral("folder")},
        {QStringLiteral("Photos & Media"), QStringLiteral("play.rectangle.fill")},
        {QStringLiteral("Games"), QStringLiteral("gamecontroller.fill")},
        {QStringLiteral("Notes & Wikis"), QStringLiteral("doc.text")},
        {QStringLiteral("Dashboards"), QStringLiteral("chart.bar")},
        {QStringLiteral("Dev Tools"), QStringLiteral("chevron.left.forwardslash.chevron.right")},
        {QStringLiteral("Privacy & Security"), QStringLiteral("lock")},
        {QStringLiteral("Databases"), QStringLiteral("cylinder.split.1x2.fill")},
    };
    return symbols.value(category, QStringLiteral("square.grid.2x2"));
}

QString plainToolTip(const QString& text)
{
    // An empty text must stay empty: Qt shows no tooltip for it, while the wrapped form would no
    // longer be empty and could pop up a blank one.
    if (text.isEmpty())
        return text;
    // Rich text whose only content is the escaped text: shown as written, never as markup.
    return u"<p style='white-space:pre-wrap'>" + text.toHtmlEscaped() + u"</p>";
}

void styleRunButton(QPushButton* button, const QColor& tint, bool prominent)
{
    const QColor fill = prominent ? tint : withAlpha(tint, 0.85);
    // Rows are bound again on every keystroke of a search: restyle only on a change.
    const QString key = fill.name(QColor::HexArgb);
    // The key holds the alpha as well, so a change of `prominent` alone also restyles. A new
    // button has no such property, reads as an empty string and gets styled. Code that sets
    // another style sheet on the button must clear "runTint" too, or this call returns early and
    // leaves that sheet in place.
    if (button->property("runTint").toString() == key)
        return;
    button->setProperty("runTint", key);
    // The disabled background has 40 % of the enabled one's opacity: with an opaque tint that is
    // 0.4 for a prominent button and 0.85 × 0.4 = 0.34 for the others.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                         " border-radius: 5px; padding: 2px 12px; }"
                                         "QPushButton:disabled { background: %2; color: %3; }")
                              .arg(fill.name(QColor::HexArgb),
                                   withAlpha(tint, fill.alphaF() * 0.4).name(QColor::HexArgb),
                                   QColor(255, 255, 255, 170).name(QColor::HexArgb)));
}

// RatingLine

RatingLine::RatingLine(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Fills m_runs in a fixed layout that shownRuns() depends on: the blended rating at index 0, then
// a label and a value for each source. Two sources give five runs. Anything added here must keep
// these pairs.
void RatingLine::setRatings(const std::optional<TemplateRatings>& ratings)
{
    m_runs.clear();
    if (ratings) {
        m_runs.append({u"\u2605 " + TemplateRatingsTable::blendDisplay(*ratings) + u"/5", true,
                       true});
        for (const TemplateRatingsTable::Summary& summary :
             TemplateRatingsTable::summaries(*ratings)) {
            m_runs.append({u"   " + summary.label + u' ', false, false});
            m_runs.append({summary.display, true, false});
        }
    }
    // Without ratings the line is hidden, so a layout gives it no room. The widget needs a parent
    // before this call, since showing a parentless widget opens it as a window.
    setVisible(!m_runs.isEmpty());
    updateGeometry();
    update();
}

QString RatingLine::text() const
{
    QString all;
    for (const Run& run : m_runs)
        all += run.text;
    return all;
}

void RatingLine::setOnDark(bool onDark)
{
    m_onDark = onDark;
    update();
}

// Asks for the width of the whole line, even when less is drawn. The height comes from the bold
// font, which also sets the baseline in paintEvent.
QSize RatingLine::sizeHint() const
{
    int width = 0;
    for (const Run& run : m_runs)
        width += QFontMetrics(caption2Font(run.bold)).horizontalAdvance(run.text);
    return {width, QFontMetrics(caption2Font(true)).height()};
}

QSize RatingLine::minimumSizeHint() const
{
    // A minimum width of 0 lets a layout squeeze the line below its full text; shownRuns() then
    // decides what remains.
    return {0, sizeHint().height()};
}

QString RatingLine::shownText() const
{
    QString all;
    for (const Run& run : shownRuns())
        all += run.text;
    return all;
}

// Chooses what fits the current width, and serves both shownText() and paintEvent(), so the two
// agree. With a width of 200, a blend of 60 and source pairs of 80 and 70, the first pair ends at
// 140 and is kept; the second would end at 210 and is dropped.
QList<RatingLine::Run> RatingLine::shownRuns() const
{
    QList<Run> shown;
    if (m_runs.isEmpty())
        return shown;
    const auto advance = [](const Run& run) {
        return QFontMetrics(caption2Font(run.bold)).horizontalAdvance(run.text);
    };
    // The blended rating first, cut to the width if it must be.
    Run first = m_runs.first();
    if (advance(first) > width())
        first.text = QFontMetrics(caption2Font(first.bold))
                         .elidedText(first.text, Qt::ElideRight, std::max(0, width()));
    shown.append(first);
    int x = advance(first);
    // Then each source's name with its value, both or neither: a name without its value
    // would read as a source that gave none.
    for (qsizetype i = 1; i + 1 < m_runs.size(); i += 2) {
        const int pair = advance(m_runs.at(i)) + advance(m_runs.at(i + 1));
        // Stops at the first pair that does not fit instead of trying the next one, so a shorter
        // source never takes the place of one that comes before it.
        if (x + pair > width())
            break;
        shown.append(m_runs.at(i));
        shown.append(m_runs.at(i + 1));
        x += pair;
    }
    return shown;
}

void RatingLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // On a dark card the palette says nothing about the background, so the bright yellow is used
    // even when the window is light.
    const QColor gold = m_onDark ? QColor(0xff, 0xd6, 0x0a) : ratingGold(palette());
    const QColor secondary = m_onDark ? QColor(255, 255, 255, 200)
                                      : ViewStyle::secondaryColor(palette());
    int x = 0;
    // One baseline, taken from the bold font, keeps normal and bold runs on the same line.
    const int baseline = QFontMetrics(caption2Font(true)).ascent();
    for (const Run& run : shownRuns()) {
        const QFont font = caption2Font(run.bold);
        painter.setFont(font);
        painter.setPen(run.gold ? gold : secondary);
        painter.drawText(x, baseline, run.text);
        x += QFontMetrics(font).horizontalAdvance(run.text);
    }
}

// Pill

Pill::Pill(QString text, QColor foreground, QColor background, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_foreground(std::move(foreground))
    , m_background(std::move(background))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Pill::setValue(const QString& value)
{
    m_value = value;
    updateGeometry();
    update();
}

void Pill::setPadding(int horizontal, int vertical)
{
    m_padX = horizontal;
    m_padY = vertical;
    updateGeometry();
}

QSize Pill::sizeHint() const
{
    // Without a value the text itself is semibold; once there is a value the text turns normal and
    // the value carries the weight. The gap of 6 must match the one in paintEvent. A text of 40, a
    // value of 30 and a padding of 7 give 40 + 6 + 30 + 14 = 90.
    const QFontMetrics first(caption2Font(m_value.isEmpty()));
    int width = first.horizontalAdvance(m_text);
    if (!m_value.isEmpty())
        width += 6 + QFontMetrics(caption2Font(true)).horizontalAdvance(m_value);
    return {width + 2 * m_padX, first.height() + 2 * m_padY};
}

void Pill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_background);
    // The inset of half a pixel keeps the smoothed edge inside the widget; a radius of half the
    // height makes the ends round.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const QFont first = caption2Font(m_value.isEmpty());
    painter.setFont(first);
    painter.setPen(m_foreground);
    const int baseline = m_padY + QFontMetrics(first).ascent();
    painter.drawText(m_padX, baseline, m_text);
    if (!m_value.isEmpty()) {
        painter.setFont(caption2Font(true));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(m_padX + QFontMetrics(first).horizontalAdvance(m_text) + 6, baseline,
                         m_value);
    }
}

// Chip

Chip::Chip(const QString& title, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(title);
    setCheckable(true);
    // Checking one chip does not uncheck its siblings, so if only one may be selected, the owner
    // of the chips has to see to it.
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Chip::sizeHint() const
{
    // Measured in semibold although an unchecked chip is drawn in normal weight, so the chip keeps
    // its width when it is checked and its neighbours do not move.
    const QFontMetrics metrics(ViewStyle::scaledFont(0.85, QFont::DemiBold));
    return {metrics.horizontalAdvance(text()) + 22, metrics.height() + 8};
}

void Chip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = accentColor(palette());
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? withAlpha(accent, 0.18) : QColor(128, 128, 128, 31));
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setFont(ViewStyle::scaledFont(0.85, isChecked() ? QFont::DemiBold : QFont::Normal));
    painter.setPen(isChecked() ? accent : ViewStyle::secondaryColor(palette()));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// SidebarItem

SidebarItem::SidebarItem(const QString& title, QString symbol, std::optional<int> count,
                         QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(std::move(symbol))
    , m_count(count)
{
    setText(title);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SidebarItem::sizeHint() const
{
    // From the left: margin 9, symbol 16, gap 8, title, gap 4, count, margin 9. A title of 60 and
    // a count of 20 give 126. paintEvent repeats these numbers, so change both together.
    const QFontMetrics metrics(font());
    int width = 9 + 16 + 8 + metrics.horizontalAdvance(text()) + 4 + 9;
    if (m_count)
        width += QFontMetrics(caption2Font()).horizontalAdvance(QString::number(*m_count));
    return {width, metrics.height() + 10};
}

void SidebarItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = accentColor(palette());
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(accent, 0.14));
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    const QColor secondary = ViewStyle::secondaryColor(palette());
    const int middle = height() / 2;
    SymbolView::paintSymbol(painter, QRectF(9, middle - 7, 16, 14), m_symbol,
                            isChecked() ? accent : secondary);
    // `right` is the edge up to which the title may reach. In an item 200 wide with a count of 20
    // it starts at 191, the count takes 171 to 191, and 167 is left; the title starts at 33 and
    // gets 134 before it is elided.
    int right = width() - 9;
    if (m_count) {
        painter.setFont(caption2Font());
        painter.setPen(secondary);
        const QString count = QString::number(*m_count);
        const int countWidth = QFontMetrics(caption2Font()).horizontalAdvance(count);
        painter.drawText(QRect(right - countWidth, 0, countWidth, height()), Qt::AlignVCenter,
                         count);
        right -= countWidth + 4;
    }
    painter.setFont(font());
    painter.setPen(isChecked() ? accent : palette().color(QPalette::WindowText));
    // In a very narrow item the remaining width would turn negative, so it is held at 0.
    const QRect titleRect(9 + 16 + 8, 0, std::max(0, right - (9 + 16 + 8)), height());
    painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font()).elidedText(text(), Qt::ElideRight, titleRect.width()));
}

} // namespace LibraryParts
