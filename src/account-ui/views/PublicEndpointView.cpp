/*
 * Shows one endpoint state as a single row of widgets. The constructor installs the row layout
 * once, and build() fills it for the first state and for each later one that differs. A ready
 * state gives an elided label, linked when its URL passes platform::webAddress; other states give
 * an orange symbol beside wrapped text. A click goes out as openRequested, so the widget opens
 * nothing itself.
 */
#include "PublicEndpointView.h"

#include "AccountComponents.h"
#include "AccountStyle.h"
#include "widgets/SymbolView.h"
#include "platform/WebLinks.h"

#include <QHBoxLayout>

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
    // takeAt() gives up the item but not the widget it holds, so both are deleted. The layout
    // itself stays, because build() refills it.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    build();
}

void PublicEndpointView::build()
{
    auto* row = static_cast<QHBoxLayout*>(layout());
    // Cleared first, so that going from a linked URL to a note does not leave isLink() true.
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
    // Without this QLabel could detect markup in the message and render it as rich text.
    message->setTextFormat(Qt::PlainText);
    message->setFont(caption);
    message->setWordWrap(true);
    message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    AccountStyle::setTextColor(message, AccountStyle::orangeColor());
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addWidget(message, 1);
}
