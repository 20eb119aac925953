/*
 * Builds the small pieces the account screens are assembled from: colours and fonts taken from
 * shared style helpers, labels, dots and rows, and helpers for screens that rebuild themselves.
 * Such a screen empties a layout with clear, adds new widgets, then calls showAdded so they appear
 * at once. DeferredRedraw gathers the requests for that work and runs it later from the event
 * loop.
 */
#include "ScreenParts.h"

#include "AccountStyle.h"

#include "widgets/SymbolView.h"
#include "widgets/ViewParts.h"
#include "widgets/ViewStyle.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>

namespace ScreenParts {

QColor red()
{
    return ViewStyle::failureRed();
}
QColor orange()
{
    return AccountStyle::orangeColor();
}
QColor green()
{
    return AccountStyle::greenColor();
}
QColor blue()
{
    return ViewStyle::blue();
}
QColor accent(const QWidget* widget)
{
    return widget->palette().color(QPalette::Highlight);
}
QColor secondary(const QWidget* widget)
{
    return ViewStyle::secondaryColor(widget);
}
QColor dimmed(const QWidget* widget)
{
    QColor color = secondary(widget);
    // Scales the alpha the secondary colour already has instead of replacing it: an alpha of 0.5
    // becomes 0.2.
    color.setAlphaF(color.alphaF() * 0.4f);
    return color;
}

QFont headline()
{
    return ViewStyle::headlineFont();
}
QFont callout(QFont::Weight weight)
{
    return ViewStyle::scaledFont(0.95, weight);
}
QFont caption(QFont::Weight weight)
{
    return ViewStyle::scaledFont(0.85, weight);
}
QFont caption2(QFont::Weight weight)
{
    return ViewStyle::scaledFont(0.78, weight);
}
QFont largeTitle()
{
    return ViewStyle::scaledFont(1.9, QFont::Bold);
}
QFont monospaced(bool captionSize)
{
    return AccountStyle::monospacedFont(captionSize);
}

QLabel* label(const QString& text, const QFont& font, const std::optional<QColor>& color, bool wrap,
              QWidget* parent)
{
    auto* label = ViewParts::plainLabel({}, parent);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(wrap);
    if (color)
        AccountStyle::setTextColor(label, *color);
    return label;
}

Dot::Dot(const QColor& color, int size, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
{
    setFixedSize(size, size);
}

void Dot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(rect());
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QWidget* symbolText(const QString& symbol, const QString& text, const QColor& color,
                    const QFont& font, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    // The icon follows the font: a line height of 16 gives a symbol of 14, so it stays within the
    // first line when the text wraps.
    auto* icon = new SymbolView(symbol, color, QFontMetrics(font).height() - 2, row);
    layout->addWidget(icon, 0, Qt::AlignTop);
    QLabel* words = label(text, font, color, true, row);
    words->setObjectName(QStringLiteral("text"));
    layout->addWidget(words, 1);
    return row;
}

void copyToClipboard(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void clear(QBoxLayout* layout)
{
    // takeAt hands the item over to this loop. A widget item does not own its widget, so the
    // widget is deleted separately; a nested layout is its own item, so it is emptied first and
    // then deleted as the item.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            delete widget;
        if (auto* nested = qobject_cast<QBoxLayout*>(item->layout()))
            clear(nested);
        delete item;
    }
}

void showAdded(QBoxLayout* layout)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) {
            // A widget that was never shown counts as hidden but lacks the explicit flag, so it is
            // shown. One that was hidden on purpose has both and stays hidden.
            if (!widget->isHidden() || !widget->testAttribute(Qt::WA_WState_ExplicitShowHide))
                widget->show();
        } else if (auto* nested = qobject_cast<QBoxLayout*>(item->layout())) {
            showAdded(nested);
        }
    }
}

DeferredRedraw::DeferredRedraw(QObject* owner, std::function<void()> redraw)
    : m_owner(owner)
    , m_redraw(std::move(redraw))
{
}

void DeferredRedraw::request()
{
    if (m_pending)
        return;
    m_pending = true;
    // The owner is the context of the queued call, so the call is dropped if the owner is
    // destroyed first. The lambda holds this object too, which therefore has to live as long as
    // the owner, for instance as its member.
    QMetaObject::invokeMethod(
        m_owner,
        [this] {
            // Cleared before the redraw runs, so a request made during the redraw queues another
            // one instead of being lost.
            m_pending = false;
            m_redraw();
        },
        Qt::QueuedConnection);
}

} // namespace ScreenParts
