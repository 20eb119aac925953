/*
 * Works out how long a stopping guest may take and, once the stop has ended, which releases,
 * marker and user text follow from the way it ended.
 */
#include "VMStopPolicy.h"

#include "core/Error.h"

#include <algorithm>

namespace hosting {

QString VMState::text() const
{
    switch (m_kind) {
    case Kind::stopped:
        return QStringLiteral("stopped");
    case Kind::starting:
        return QStringLiteral("starting");
    case Kind::running:
        return QStringLiteral("running");
    case Kind::stopping:
        return QStringLiteral("stopping");
    case Kind::error:
        break;
    }
    return QStringLiteral("error(") + core::quoted(m_message) + QLatin1Char(')');
}

namespace VMStopPolicy {

double gracefulShutdownSeconds(int dockerRunnersRunning)
{
    // Zero and negative counts get the plain 20 s; 2 give 50 s, 4 give 80 s, and from 5 on (95 s
    // uncapped) it is 90 s.
    if (dockerRunnersRunning <= 0)
        return gracefulShutdownSeconds();
    // In double, so a huge count cannot overflow on its way to the cap.
    return std::min(90.0, 20.0 + 15.0 * double(dockerRunnersRunning));
}

VMStopResolution resolution(const VMStopOutcome& outcome)
{
    switch (outcome.kind()) {
    case VMStopOutcome::Kind::guestConfirmed:
        return {true, true, true, std::nullopt};
    case VMStopOutcome::Kind::forced:
        // The machine is down, so it is released, but the guest never confirmed, so no
        // clean-shutdown marker is due.
        return {true, false, true,
                QStringLiteral("Ostrel didn't shut down in time and was stopped forcefully. It "
                               "will self-repair on the next start.")};
    case VMStopOutcome::Kind::forceFailed:
        break;
    }
    return {false, false, false,
            QStringLiteral("Ostrel could not be stopped: ") + outcome.reason() +
                QStringLiteral(". The disk remains locked; do not copy or reset it.")};
}

} // namespace VMStopPolicy

} // namespace hosting
