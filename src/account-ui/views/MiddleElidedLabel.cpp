/*
 * Keeps the full text and cuts it to the current width on every resize, writing it as plain text
 * or, once setLink has been called, as an escaped HTML anchor.
 */
#include "MiddleElidedLabel.h"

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
    // Measured on the full text, not the shown one: a hint taken from the cut text would keep the
    // label from growing back when room returns.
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
