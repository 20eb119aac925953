/*
 * Shows a list of links as a popup of flat buttons placed next to an anchor widget. present()
 * records whose links are shown, rebuilds the buttons if needed, then sizes and places the popup.
 * m_shownFor decides whether a hide is announced: withdraw() clears it first, so hideEvent() finds
 * nothing to report, while other hides find it set and emit dismissed() with it.
 */
#include "LinkPickerPopover.h"

#include "widgets/SymbolView.h"

#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

LinkPickerPopover::LinkPickerPopover(QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("linkPicker"));
    setFrameShape(QFrame::StyledPanel);
    setMinimumWidth(180);
    m_layout->setContentsMargins(0, 4, 0, 4);
    m_layout->setSpacing(2);
}

void LinkPickerPopover::present(const QString& bucketId, const QList<LinkOption>& options,
                                QWidget* anchor)
{
    // A repeated call with the same links keeps the existing buttons, so one that is being pressed
    // is not deleted.
    const bool sameContent = isVisible() && m_shownFor == bucketId && m_options == options;
    m_shownFor = bucketId;
    if (!sameContent) {
        m_options = options;
        rebuild();
    }
    adjustSize();
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height() + 2));
    if (const QScreen* screen = anchor->screen()) {
        const QRect available = screen->availableGeometry();
        // Flips above the anchor when there is no room below. With an anchor at y 700, 20 high, a
        // popup 100 high and a screen bottom of 799, y starts at 722, would end at 822, and
        // becomes 598.
        if (at.y() + height() > available.bottom())
            at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - height() - 2);
    }
    move(at);
    if (!isVisible())
        show();
}

void LinkPickerPopover::withdraw()
{
    m_shownFor.reset();
    hide();
}

void LinkPickerPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // Emptied before the signal goes out, so a slot already sees shownFor() as empty.
    if (const std::optional<QString> was = std::exchange(m_shownFor, std::nullopt))
        emit dismissed(*was);
}

void LinkPickerPopover::rebuild()
{
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor ink = palette().color(QPalette::WindowText);
    for (const LinkOption& option : m_options) {
        auto* button = new QPushButton(
            SymbolView::icon(QStringLiteral("arrow.up.forward.app"), ink), option.label, this);
        button->setObjectName(option.url.toString(QUrl::FullyEncoded));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px 10px; "
                                             "border: none; }"));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const QUrl url = option.url;
        connect(button, &QPushButton::clicked, this, [this, url] { emit chosen(url); });
        m_layout->addWidget(button);
    }
}
