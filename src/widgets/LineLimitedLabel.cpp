/*
 * Cuts plain text to a number of lines and ends the last with an ellipsis when more follows.
 * relayout() finds the breaks and hands QLabel the finished lines, while m_fullText keeps the
 * whole text for the next cut. The label either shrinks to its widest line under a given maximum
 * width, or follows the width its layout gives it. Changes of text, width, elide mode and font all
 * lead back to relayout().
 */
#include "LineLimitedLabel.h"

#include <QEvent>
#include <QResizeEvent>
#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace app {

LineLimitedLabel::LineLimitedLabel(int maxLines, int maxWidth, QWidget* parent)
    : QLabel(parent)
    , m_maxLines(std::max(1, maxLines))
    , m_maxWidth(std::max(1, maxWidth))
{
    // QLabel must not wrap again, or the breaks chosen in relayout() would not hold; as plain
    // text, markup in the string is shown literally.
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
}

// The width of 1 is only a start: relayout() replaces it with the widget's own width.
LineLimitedLabel::LineLimitedLabel(int maxLines, QWidget* parent)
    : LineLimitedLabel(maxLines, 1, parent)
{
    m_followsWidth = true;
    // The text is cut to the width given, so its own width asks for nothing.
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

void LineLimitedLabel::setFullText(const QString& text)
{
    if (text == m_fullText && !this->text().isEmpty())
        return;
    m_fullText = text;
    relayout();
    // The cut text can come out the same while the whole text, and with it the wanted width, has
    // changed.
    if (m_asksForWholeText)
        updateGeometry();
}

void LineLimitedLabel::setMaxWidth(int width)
{
    if (m_followsWidth)
        return;
    width = std::max(1, width);
    if (width == m_maxWidth)
        return;
    m_maxWidth = width;
    relayout();
}

void LineLimitedLabel::setElideMode(Qt::TextElideMode mode)
{
    if (mode == m_elideMode)
        return;
    m_elideMode = mode;
    relayout();
}

void LineLimitedLabel::askForWholeText()
{
    if (!m_followsWidth || m_asksForWholeText)
        return;
    m_asksForWholeText = true;
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    updateGeometry();
}

QSize LineLimitedLabel::sizeHint() const
{
    QSize hint = QLabel::sizeHint();
    if (m_asksForWholeText) {
        const QMargins margins = contentsMargins();
        // An advance of 112.3 becomes 113 + 1, so rounding does not cost the last letter.
        hint.setWidth(int(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_fullText))) + 1 +
                      margins.left() + margins.right() + 2 * margin());
    }
    return hint;
}

QSize LineLimitedLabel::minimumSizeHint() const
{
    QSize hint = QLabel::minimumSizeHint();
    // The smaller of the two, so a short text does not claim more than it needs.
    if (m_asksForWholeText) // a few letters and the ellipsis
        hint.setWidth(std::min(sizeHint().width(), QFontMetrics(font()).horizontalAdvance(
                                                       QStringLiteral("Wwww\u2026"))));
    return hint;
}

int LineLimitedLabel::lineCount() const
{
    return text().isEmpty() ? 0 : int(text().count(u'\n')) + 1;
}

void LineLimitedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout();
}

void LineLimitedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // Only the width matters for the breaks; a new cut may change the height, which must not start
    // another.
    if (m_followsWidth && event->size().width() != event->oldSize().width())
        relayout();
}

void LineLimitedLabel::relayout()
{
    // A widget not yet shown knows the width it will have, but hears of it only when shown.
    if (m_followsWidth)
        m_maxWidth = std::max(1, width());
    const QFontMetricsF metrics(font());
    QTextLayout layout(m_fullText, font());
    QTextOption option;
    // A word longer than the width breaks rather than runs past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(m_maxWidth);
        // With three lines allowed, the first two are kept as laid out and the third starts where
        // they end. simplified() turns line breaks in the rest into spaces, so it stays a single
        // line.
        if (lines.size() == m_maxLines - 1) {
            // The last line allowed takes the rest of the text, cut to the width.
            lines.append(metrics.elidedText(m_fullText.mid(line.textStart()).simplified(),
                                            m_elideMode, m_maxWidth));
            break;
        }
        lines.append(m_fullText.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    QString shown = lines.join(u'\n');
    setText(shown);
    // Here the layout decides the width; fixing it would stop the label from following.
    if (m_followsWidth)
        return;
    qreal widest = 0;
    for (const QString& line : std::as_const(lines))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // A widest line of 80.2 gives 82, never more than the maximum.
    setFixedWidth(std::min(m_maxWidth, int(std::ceil(widest)) + 1));
}

} // namespace app
