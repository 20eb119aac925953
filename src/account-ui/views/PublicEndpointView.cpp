#include "PublicEndpointView.h"

#include "app/views/SymbolView.h"
#include "app/views/ViewStyle.h"
#include "platform/WebLinks.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

PublicEndpointView::PublicEndpointView(PublicEndpointState state, platform::Desktop* desktop,
                                       QWidget* parent)
    : QWidget(parent)
    , m_state(std::move(state))
    , m_desktop(desktop)
    , m_symbol(new SymbolView(QString(), QColor(), 12, this))
    , m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("publicEndpoint"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_symbol);
    layout->addWidget(m_label, 1);
    m_label->setObjectName(QStringLiteral("publicEndpointText"));
    m_label->setTextFormat(Qt::PlainText); // the address comes from the account service
    m_label->installEventFilter(this);
    redraw();
}

void PublicEndpointView::setState(const PublicEndpointState& state)
{
    if (state == m_state)
        return;
    m_state = state;
    redraw();
}

QString PublicEndpointView::text() const
{
    switch (m_state.kind()) {
    case PublicEndpointState::Kind::ready:
        return m_state.address();
    case PublicEndpointState::Kind::starting:
        return PublicEndpointState::startingText;
    case PublicEndpointState::Kind::disconnected:
        break;
    }
    return PublicEndpointState::disconnectedText;
}

bool PublicEndpointView::isLink() const
{
    return m_link;
}

void PublicEndpointView::redraw()
{
    const bool ready = m_state.kind() == PublicEndpointState::Kind::ready;
    m_link = ready && platform::webAddress(m_state.address()).has_value();
    const QColor secondary = ViewStyle::secondaryColor(palette());
    m_symbol->setVisible(!ready);
    if (m_state.kind() == PublicEndpointState::Kind::starting)
        m_symbol->setSymbol(QStringLiteral("hourglass"), secondary);
    else if (m_state.kind() == PublicEndpointState::Kind::disconnected)
        m_symbol->setSymbol(QStringLiteral("link.badge.plus"), secondary);
    if (ready) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(ViewStyle::captionFont().pointSizeF());
        m_label->setFont(font);
        m_label->setWordWrap(false);
        ViewStyle::setTextColor(m_label, m_link ? palette().color(QPalette::Link)
                                                : palette().color(QPalette::WindowText));
        m_label->setCursor(m_link ? Qt::PointingHandCursor : Qt::ArrowCursor);
        m_label->setToolTip(m_state.address());
        m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    } else {
        m_label->setFont(ViewStyle::captionFont());
        m_label->setWordWrap(true);
        ViewStyle::setTextColor(m_label, secondary);
        m_label->unsetCursor();
        m_label->setToolTip(QString());
    }
    m_label->setAccessibleName(text());
    elide();
}

void PublicEndpointView::elide()
{
    if (m_state.kind() != PublicEndpointState::Kind::ready) {
        m_label->setText(text());
        return;
    }
    // Shortened in the middle, so both the Runner's part and the host stay readable.
    const int width = qMax(40, m_label->width());
    m_label->setText(m_label->fontMetrics().elidedText(text(), Qt::ElideMiddle, width));
}

void PublicEndpointView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    elide();
}

bool PublicEndpointView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_label && event->type() == QEvent::MouseButtonRelease && m_link) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_desktop) {
            platform::openWebAddress(*m_desktop, m_state.address());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
