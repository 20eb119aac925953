/*
 * Keeps a single toast card over the content widget in step with the toast center. Every
 * currentChanged runs sync, which builds card and host for the first toast, reuses them for later
 * ones and withdraws the host when there is none. The card's two callbacks lead back to the
 * center, through runAction or straight to dismiss, rather than hiding the card themselves.
 */
#include "RunnerToastOverlay.h"

#include "OverlayCardHost.h"
#include "RunnerToastView.h"

#include "app/MainWindowState.h"
#include "app/ToastCenter.h"
#include "platform/WebLinks.h"

namespace app {

RunnerToastOverlay::RunnerToastOverlay(QWidget* content, ToastCenter& center,
                                       platform::Desktop& desktop, MainWindowState& state,
                                       bool animated)
    : QObject(content)
    , m_content(content)
    , m_center(center)
    , m_desktop(desktop)
    , m_state(state)
    , m_animated(animated)
{
    connect(&m_center, &ToastCenter::currentChanged, this, &RunnerToastOverlay::sync);
    // The center may already hold a toast, for which no change signal would arrive.
    sync();
}

void RunnerToastOverlay::makeCard()
{
    // Requires a current toast, since the optional is dereferenced unchecked; sync calls this only
    // after testing it.
    m_card = new RunnerToastView(
        *m_center.current(), [this] { runAction(); }, [this] { m_center.dismiss(); });
    OverlayCardHost::Options options;
    options.placement = OverlayCardHost::Placement::bottomTrailing;
    options.edgeDistance = edgePadding;
    options.shadow = RunnerToastView::shadow;
    // Room for the card's shadow (blur 8, 3 down).
    options.shadowRoom = QMargins(10, 8, 10, 12);
    options.transition = OverlayCardHost::Transition::slideFromBottom;
    options.duration = std::chrono::milliseconds(200);
    options.animated = m_animated;
    m_host = new OverlayCardHost(m_content, m_card, options);
    m_host->setObjectName(QStringLiteral("runnerToastHost"));
}

void RunnerToastOverlay::sync()
{
    const auto& current = m_center.current();
    if (!current) {
        // The card keeps showing the last toast while it leaves.
        if (m_host)
            m_host->withdraw();
        return;
    }
    if (!m_host)
        makeCard();
    // Repeats the first toast just after makeCard, but for later toasts this is what replaces the
    // card's content.
    m_card->setToast(*current);
    m_host->present();
}

void RunnerToastOverlay::runAction()
{
    // The card leaving (or already replaced) acts for the toast on screen only.
    const std::optional<RunnerToast> toast = m_center.current();
    if (!toast)
        return;
    // Works on a copy of the toast, so its address and Runner id stay valid even if an action
    // changes the center.
    switch (toast->kind.kase()) {
    case RunnerToastKind::Case::live:
        platform::openWebAddress(m_desktop, toast->kind.url());
        break;
    case RunnerToastKind::Case::runningNoLink:
    case RunnerToastKind::Case::created:
        m_state.setSelection(SidebarSelection::bucketConfig(toast->bucketId));
        break;
    case RunnerToastKind::Case::createFailed:
        m_state.setShowNewBucketPopover(true);
        break;
    case RunnerToastKind::Case::failed:
        m_state.setSelection(SidebarSelection::bucketLogs(toast->bucketId));
        break;
    }
    // Reached from each case above, so the toast goes after its action has been started.
    m_center.dismiss();
}

} // namespace app
