#include "PublicEndpointView.h"

#include "AccountComponents.h"
#include "AccountStyle.h"
#include "widgets/SymbolView.h"
#include "platform/WebLinks.h"

#include <QHBoxLayout>

MiddleElidedLabel::MiddleElidedLabel(QString fullText, QWidget* parent)
    : QLabel(parent)
    , m_fullText(std::move(fullText))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(m_fullText);
    updateText();
}

void MiddleElidedLabel::setLink(const QUrl& url)
{
    m_link = url;
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    updateText();
}

QSize MiddleElidedLabel::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, sizeHint().height()};
}

QSize MiddleElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_fullText) + 2, fontMetrics().height()};
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateText();
}

void MiddleElidedLabel::updateText()
{
    const QString shown = fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, width());
    if (!m_link) {
        setText(shown);
        return;
    }
    setText(QStringLiteral("<a href=\"") + m_link->toString(QUrl::FullyEncoded).toHtmlEscaped() +
            QStringLiteral("\">") + shown.toHtmlEscaped() + QStringLiteral("</a>"));
}

PublicEndpointView::PublicEndpointView(PublicEndpointState state, QWidget* parent)
    : QWidget(parent)
    , m_state(std::move(state))
{
    setObjectName(QStringLiteral("PublicEndpointView"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    build();
}

void PublicEndpointView::setState(const PublicEndpointState& state)
{
    if (state == m_state)
        return;
    m_state = state;
    QLayout* row = layout();
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    build();
}

void PublicEndpointView::build()
{
    auto* row = static_cast<QHBoxLayout*>(layout());
    m_link = false;
    if (m_state.kind() == PublicEndpointState::Kind::ready) {
        auto* label = new MiddleElidedLabel(m_state.url(), this);
        label->setFont(AccountStyle::monospacedFont(/*caption*/ true));
        // Only a web address becomes a link: anything else would hand the browser a scheme
        // the user never chose.
        if (const std::optional<QUrl> url = platform::webAddress(m_state.url())) {
            m_link = true;
            label->setObjectName(QStringLiteral("publicEndpointLink"));
            label->setLink(*url);
            connect(label, &QLabel::linkActivated, this,
                    [this, link = *url](const QString&) { emit openRequested(link); });
        } else {
            label->setObjectName(QStringLiteral("publicEndpointText"));
        }
        row->addWidget(label, 1);
        return;
    }
    const bool starting = m_state.kind() == PublicEndpointState::Kind::starting;
    const QFont caption = AccountStyle::captionFont();
    auto* symbol =
        new SymbolView(starting ? QStringLiteral("hourglass") : QStringLiteral("link.badge.plus"),
                       AccountStyle::orangeColor(), QFontMetrics(caption).height(), this);
    symbol->setObjectName(QStringLiteral("publicEndpointSymbol"));
    auto* message = new QLabel(m_state.message(), this);
    message->setObjectName(QStringLiteral("publicEndpointMessage"));
    message->setTextFormat(Qt::PlainText);
    message->setFont(caption);
    message->setWordWrap(true);
    message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    AccountStyle::setTextColor(message, AccountStyle::orangeColor());
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addWidget(message, 1);
}
