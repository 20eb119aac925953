/*
 * Builds a toast card from child widgets and paints its rounded background by hand. The
 * constructor makes the widgets and connects the button once; setToast then fills in everything
 * that depends on the toast, both for the first one and for each later one. The two callbacks are
 * looked up when they are needed, so they may be empty or replaced while the card is showing. A
 * dismissal takes a left press and a left release on the card, with m_pressed carrying the state
 * between the two events.
 */
#include "RunnerToastView.h"

#include "widgets/LineLimitedLabel.h"
#include "widgets/ViewStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

// A filled circle in the colour held by its "color" property.
class Dot final : public QWidget {
public:
    explicit Dot(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(10, 10);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is read on each paint, so whoever sets the property must also call update();
        // setting a dynamic property does not repaint the widget.
        painter.setBrush(property("color").value<QColor>());
        painter.drawEllipse(rect());
    }
};

QFont calloutSemibold()
{
    QFont font = QApplication::font();
    // Scales from the application font, so the title follows it: 10 pt becomes 9.2 pt.
    font.setPointSizeF(font.pointSizeF() * 0.92);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont smallControlFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

} // namespace

RunnerToastView::RunnerToastView(const RunnerToast& toast, std::function<void()> onAction,
                                 std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent)
    , m_toast(toast)
    , m_onAction(std::move(onAction))
    , m_onDismiss(std::move(onDismiss))
    , m_dot(new Dot(this))
    , m_title(new LineLimitedLabel(1, textWidth, this))
    , m_subtitle(new LineLimitedLabel(2, textWidth, this))
    , m_action(new QPushButton(this))
{
    setObjectName(QStringLiteral("runnerToast"));
    // Leaves the corners outside the rounded shape see-through instead of filling them with the
    // widget background.
    setAttribute(Qt::WA_TranslucentBackground);
    m_dot->setObjectName(QStringLiteral("runnerToastDot"));
    m_title->setObjectName(QStringLiteral("runnerToastTitle"));
    m_subtitle->setObjectName(QStringLiteral("runnerToastSubtitle"));
    m_action->setObjectName(QStringLiteral("runnerToastAction"));

    m_title->setFont(calloutSemibold());
    m_subtitle->setFont(ViewStyle::captionFont());
    ViewStyle::setTextColor(m_subtitle, ViewStyle::secondaryColor(palette()));

    // The prominent bordered button at small size: filled with the accent colour.
    const QColor accent = palette().color(QPalette::Highlight);
    m_action->setFont(smallControlFont());
    m_action->setCursor(Qt::PointingHandCursor);
    // The colours are written into the style sheet here, so a later palette change does not reach
    // the button. darker(120) divides the brightness by 1.2: a value of 240 becomes 200 while
    // pressed.
    m_action->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 5px;"
                       " padding: 3px 9px; }"
                       "QPushButton:pressed { background: %3; }")
            .arg(accent.name(), palette().color(QPalette::HighlightedText).name(),
                 accent.darker(120).name()));
    connect(m_action, &QPushButton::clicked, this, [this] {
        if (m_onAction)
            m_onAction();
    });

    auto* text = new QWidget(this);
    text->setObjectName(QStringLiteral("runnerToastText"));
    text->setFixedWidth(textWidth);
    auto* column = new QVBoxLayout(text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addWidget(m_title, 0, Qt::AlignLeft);
    column->addWidget(m_subtitle, 0, Qt::AlignLeft);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 11, 14, 11);
    row->setSpacing(12);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    row->addWidget(text, 0, Qt::AlignVCenter);
    row->addWidget(m_action, 0, Qt::AlignVCenter);
    // Keeps the card at the layout's size hint, so it resizes itself when setToast changes the
    // button's label.
    row->setSizeConstraint(QLayout::SetFixedSize);

    setToast(toast);
}

void RunnerToastView::setToast(const RunnerToast& toast)
{
    m_toast = toast;
    m_dot->setProperty(
        "color",
        ViewStyle::tintColor(toast.isSuccess() ? RollupTint::green : RollupTint::red, palette()));
    m_dot->update();
    m_title->setFullText(toast.title());
    m_subtitle->setFullText(toast.subtitle());
    m_action->setText(toast.actionLabel());
    setAccessibleName(toast.title() + QStringLiteral(". ") + toast.subtitle());
}

void RunnerToastView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The regular material: the window colour, barely translucent.
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.96f);
    QColor separator = palette().color(QPalette::WindowText);
    separator.setAlphaF(0.15f);
    QPainterPath shape;
    // A 1 px pen is centred on its path, so half a pixel of inset keeps the border inside the
    // widget. At a width of 300 the path runs from 0.5 to 299.5 and the stroke covers 0 to 300.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(separator, 1));
    painter.drawPath(shape);
}

void RunnerToastView::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    // Accepting keeps the press from travelling on to the parent widget.
    event->accept();
}

void RunnerToastView::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the card cancels the dismissal, as it does for a button.
    const bool clicked = m_pressed && event->button() == Qt::LeftButton &&
                         rect().contains(event->position().toPoint());
    // Cleared before the callback runs, which comes last so that the handler finds the press
    // already finished.
    m_pressed = false;
    event->accept();
    if (clicked && m_onDismiss)
        m_onDismiss();
}

} // namespace app
