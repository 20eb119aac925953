/*
 * Holds the current status and clears it after a wait. setStatus() stores the value and starts or
 * drops the keyed wait; dismissLater() and triggerAction() both clear through setStatus(), so each
 * change is announced in one place.
 */
#include "StatusState.h"

#include "core/Sleeper.h"

#include <QPointer>

#include <cmath>

namespace app {

StatusState::StatusState(double dismissAfter, core::Sleeper& sleeper, QObject* parent)
    : QObject(parent)
    , m_dismissAfter(dismissAfter)
    , m_sleeper(&sleeper)
    , m_dismissal(this, "status dismissal")
{
}

void StatusState::setStatus(const std::optional<StatusKind>& status)
{
    if (status == m_status)
        return;
    m_status = status;
    // The wait belongs to the value shown: a new value abandons the old wait.
    if (!status || status->asProgress())
        m_dismissal.reset();
    else
        m_dismissal.setKey(*status, [this, shown = *status](core::CancelToken token) {
            return dismissLater(shown, std::move(token));
        });
    // Sent last, so a slot finds the new status and its wait already in place.
    emit statusChanged();
}

void StatusState::triggerAction(const StatusKind& pressed)
{
    if (!m_status || *m_status != pressed || !pressed.asToast())
        return;
    // The callback may destroy this object or set another status, so both are checked again after
    // it returns.
    QPointer<StatusState> self(this);
    if (m_onAction)
        m_onAction();
    if (self && self->m_status == pressed)
        self->setStatus(std::nullopt);
}

QCoro::Task<void> StatusState::dismissLater(StatusKind shown, core::CancelToken token)
{
    QPointer<StatusState> self(this);
    // Seconds become whole milliseconds: 2.5 gives 2500, and a negative value gives 0.
    const auto wait =
        std::chrono::milliseconds(std::llround(std::max(0.0, m_dismissAfter) * 1000.0));
    try {
        co_await m_sleeper->sleep(wait, token);
    } catch (const core::CancelledError&) {
    }
    // A cancelled wait ends here too, because its exception is swallowed above; the token keeps it
    // from clearing anything.
    if (!self || token.isCancelled())
        co_return;
    if (self->m_status == shown)
        self->setStatus(std::nullopt);
}

} // namespace app
