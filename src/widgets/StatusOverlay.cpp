/*
 * Shows the current status as one of three floating cards. The state object holds the status, and
 * each change it signals runs sync(), which fills and presents the card that matches and withdraws
 * the others. Calls from outside go to the state and reach the cards through that signal, so
 * sync() is the one place that decides what is visible.
 */
#include "StatusOverlay.h"

#include "OverlayCardHost.h"
#include "StatusCards.h"

#include "status/StatusState.h"

#include <QWidget>

namespace app {

namespace {

// The status changes with a short spring; an ease-out curve of the same length stands in.
constexpr std::chrono::milliseconds springDuration{350};

OverlayCardHost::Options centred(bool animated)
{
    OverlayCardHost::Options options;
    options.animated = animated;
    options.placement = OverlayCardHost::Placement::centre;
    options.shadow = StatusCard::hudShadow;
    // The 30 px blur moved down by 12: 30 - 12 = 18 above, 30 + 12 = 42 below, 30 at the sides.
    // Change it together with hudShadow, or the shadow is cut off at the host's edge.
    options.shadowRoom = QMargins(30, 18, 30, 42);
    options.transition = OverlayCardHost::Transition::scale;
    options.scaleFrom = 0.86;
    options.duration = springDuration;
    return options;
}

OverlayCardHost::Options bottom(bool animated)
{
    OverlayCardHost::Options options;
    options.animated = animated;
    options.placement = OverlayCardHost::Placement::bottom;
    options.edgeDistance = StatusOverlay::toastBottomMargin;
    options.shadow = StatusCard::toastShadow;
    // Worked out the same way from toastShadow: 20 - 8 = 12 above and 20 + 8 = 28 below.
    options.shadowRoom = QMargins(20, 12, 20, 28);
    options.transition = OverlayCardHost::Transition::slideFromBottom;
    options.duration = springDuration;
    return options;
}

} // namespace

// The cards are created without a parent and become children of their hosts, so they must be
// initialised before them. Their empty contents are placeholders until sync() fills them.
StatusOverlay::StatusOverlay(QWidget* content, double dismissAfter, core::Sleeper& sleeper,
                             bool animated)
    : QObject(content)
    , m_state(new StatusState(dismissAfter, sleeper, this))
    , m_hud(new HUD(QString(), QString(), statusTintColor(StatusTint::green)))
    , m_progress(new ProgressHUD(QString(), std::nullopt))
    , m_toast(new Toast(QString(), QString(), statusTintColor(StatusTint::green)))
    , m_hudHost(new OverlayCardHost(content, m_hud, centred(animated)))
    , m_progressHost(new OverlayCardHost(content, m_progress, centred(animated)))
    , m_toastHost(new OverlayCardHost(content, m_toast, bottom(animated)))
{
    // Connected first so that the cards are up to date when listeners of the overlay's own signal
    // run.
    connect(m_state, &StatusState::statusChanged, this, &StatusOverlay::sync);
    connect(m_state, &StatusState::statusChanged, this, &StatusOverlay::statusChanged);
}

const std::optional<StatusKind>& StatusOverlay::status() const
{
    return m_state->status();
}

void StatusOverlay::setStatus(const std::optional<StatusKind>& status)
{
    m_state->setStatus(status);
}

void StatusOverlay::setOnAction(std::function<void()> onAction)
{
    m_state->setOnAction(std::move(onAction));
}

double StatusOverlay::dismissAfter() const
{
    return m_state->dismissAfter();
}

bool StatusOverlay::isDismissalPending() const
{
    return m_state->isDismissalPending();
}

void StatusOverlay::sync()
{
    const std::optional<StatusKind>& status = m_state->status();
    // A card leaving keeps its last content while it goes.
    if (const StatusKind::Hud* hud = status ? status->asHud() : nullptr) {
        // Content goes in before present(), which places the card by its size hint. If the card is
        // already in, present() does nothing and the content changes in place.
        m_hud->setContent(hud->symbol, hud->title, statusTintColor(statusTint(hud->tintName)));
        m_hudHost->present();
    } else {
        m_hudHost->withdraw();
    }
    if (const StatusKind::Progress* progress = status ? status->asProgress() : nullptr) {
        m_progress->setContent(progress->title, progress->composeProgress);
        m_progressHost->present();
    } else {
        m_progressHost->withdraw();
    }
    if (const StatusKind::Toast* toast = status ? status->asToast() : nullptr) {
        // The button's callback keeps its own copy, as the state's status may have been replaced
        // by the time of the click.
        const StatusKind shown = *status;
        // The callback passed here is never empty, so the action title alone decides whether the
        // toast has a button.
        m_toast->setContent(toast->symbol, toast->message,
                            statusTintColor(statusTint(toast->tintName)), toast->actionTitle,
                            [this, shown] { m_state->triggerAction(shown); });
        m_toastHost->present();
    } else {
        m_toastHost->withdraw();
    }
}

} // namespace app
