/*
 * Derives a toast's texts and success flag from its kind, with the name added in the title.
 * kindFor turns the result of a start into a kind; it does not yield created or createFailed,
 * which have their own factories. The text methods treat failed as the fallback after their
 * switch.
 */
#include "RunnerToast.h"

namespace app {

RunnerToastKind RunnerToast::kindFor(bool ok, const std::optional<QString>& publicURL)
{
    // Failure is checked first, so an address given along with a failed start is ignored.
    if (!ok)
        return RunnerToastKind::failed();
    if (publicURL && !publicURL->isEmpty())
        return RunnerToastKind::live(*publicURL);
    return RunnerToastKind::runningNoLink();
}

QString RunnerToast::title() const
{
    // There is no default label, so a compiler that warns about unhandled enum values can point
    // out a case added later.
    switch (kind.kase()) {
    case RunnerToastKind::Case::live:
        return name + QStringLiteral(" is live");
    case RunnerToastKind::Case::runningNoLink:
        return name + QStringLiteral(" is running");
    case RunnerToastKind::Case::created:
        return name + QStringLiteral(" is ready");
    case RunnerToastKind::Case::createFailed:
        return name + QStringLiteral(" wasn't created");
    case RunnerToastKind::Case::failed:
        break;
    }
    return name + QStringLiteral(" didn't start");
}

QString RunnerToast::subtitle() const
{
    switch (kind.kase()) {
    case RunnerToastKind::Case::live:
        return QStringLiteral("Started and answering on its public URL.");
    case RunnerToastKind::Case::runningNoLink:
        return QStringLiteral("Connect Velmora to give it a public URL.");
    case RunnerToastKind::Case::created:
        return QStringLiteral("Created in the background.");
    case RunnerToastKind::Case::createFailed:
        // reason() and url() return the same stored string, so the case has to be known before
        // either is read.
        return kind.reason();
    case RunnerToastKind::Case::failed:
        break;
    }
    return QStringLiteral("The first start failed — the logs show why.");
}

QString RunnerToast::actionLabel() const
{
    switch (kind.kase()) {
    case RunnerToastKind::Case::live:
        return QStringLiteral("Open link");
    case RunnerToastKind::Case::runningNoLink:
    case RunnerToastKind::Case::created:
        return QStringLiteral("Show Runner");
    case RunnerToastKind::Case::createFailed:
        return QStringLiteral("New Runner");
    case RunnerToastKind::Case::failed:
        break;
    }
    return QStringLiteral("View logs");
}

// Tests for the two failures, so a case added later counts as a success unless it is listed here.
bool RunnerToast::isSuccess() const
{
    return kind.kase() != RunnerToastKind::Case::failed &&
           kind.kase() != RunnerToastKind::Case::createFailed;
}

} // namespace app
