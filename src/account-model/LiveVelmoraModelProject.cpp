// The account model's mailbox, reserved-port and default-port actions. None of these writes the
// activity log or the snapshot; their fields live in memory only.

#include "LiveVelmoraModel.h"

#include "FailureText.h"

#include "core/Detach.h"
#include "core/Sleeper.h"

#include <QPointer>
#include <QUrl>

// Keeps the in-memory mailbox and default-port fields in step with the account service, and passes
// port reservations through to it. Refreshing, polling and changing the mailbox all read it back
// into m_projectEmail and then hand it to the guest through one guarded method. Most actions work
// on the link held in m_link; without one they end quietly, except reserving a port, which throws.
// The default-port setters take their link from the caller and return at once, leaving a detached
// coroutine to record the result or the error.
QCoro::Task<> LiveVelmoraModel::refreshProjectEmail()
{
    if (!m_link)
        co_return;
    // A copy, because m_link can be replaced or emptied while the request is pending.
    const VelmoraLink link = *m_link;
    write(m_emailError, std::optional<QString>(), emailErrorField);
    try {
        auto task1 = m_service->projectEmail(link);
        ProjectEmail mailbox = co_await std::move(task1);
        write(m_projectEmail, std::optional<ProjectEmail>(std::move(mailbox)), projectEmailField);
    } catch (const std::exception& error) {
        write(m_emailError, std::optional<QString>(failureText(error)), emailErrorField);
        co_return;
    }
    // Outside the try, so a failure to reach the guest goes to the awaiting caller and is not
    // recorded in m_emailError.
    auto task2 = publishProjectEmailToGuest();
    co_await std::move(task2);
}

// Sleeps first and reads second, at most maxAttempts times. With maxAttempts 3 and a mailbox that
// stays unprovisioned, there are three sleeps and three reads. A mailbox that is already
// provisioned, or a count of zero, skips the loop and goes straight to publishing.
QCoro::Task<> LiveVelmoraModel::pollProjectEmailUntilReady(std::chrono::milliseconds interval,
                                                           int maxAttempts, core::CancelToken token)
{
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        // Tested before each sleep, so a read that finds the mailbox provisioned ends the wait
        // without another interval.
        if (token.isCancelled() || !m_projectEmail || !m_projectEmail->enabled ||
            m_projectEmail->provisioned)
            break;
        try {
            auto task3 = sleeper().sleep(interval, token);
            co_await std::move(task3);
        } catch (const core::CancelledError&) {
            // ends early; the check below ends the action
        }
        // The state is checked again because the token or the link may have changed during the
        // sleep. This exit skips the publish below.
        if (token.isCancelled() || !m_link)
            co_return;
        write(m_emailError, std::optional<QString>(), emailErrorField);
        try {
            auto task4 = m_service->projectEmail(*m_link);
            ProjectEmail mailbox = co_await std::move(task4);
            write(m_projectEmail, std::optional<ProjectEmail>(std::move(mailbox)),
                  projectEmailField);
        } catch (const std::exception& error) {
            // A failed read does not end the polling: m_projectEmail keeps its former value, and
            // the next round clears this error before it asks again.
            write(m_emailError, std::optional<QString>(failureText(error)), emailErrorField);
        }
    }
    // Also reached when the attempts run out; the guard in publishProjectEmailToGuest then keeps
    // an unprovisioned mailbox from being sent.
    auto task5 = publishProjectEmailToGuest();
    co_await std::move(task5);
}

// Shared body of enabling (false) and password reset (true). After either change the mailbox is
// read again, since m_projectEmail is filled from that read and not from the change itself.
QCoro::Task<> LiveVelmoraModel::changeMailbox(bool regenerate)
{
    if (!m_link)
        co_return;
    const VelmoraLink link = *m_link;
    write(m_emailBusy, true, emailBusyField);
    write(m_emailError, std::optional<QString>(), emailErrorField);
    try {
        auto change = regenerate ? m_service->regenerateProjectEmail(link)
                                 : m_service->setProjectEmailEnabled(true, link);
        co_await std::move(change);
        auto task8 = m_service->projectEmail(link);
        ProjectEmail mailbox = co_await std::move(task8);
        write(m_projectEmail, std::optional<ProjectEmail>(std::move(mailbox)), projectEmailField);
    } catch (const std::exception& error) {
        // The error and the end of the busy state belong to one Step. The busy flag has to be
        // cleared here because this path returns before the write at the end.
        Step step(*this);
        write(m_emailError, std::optional<QString>(failureText(error)), emailErrorField);
        write(m_emailBusy, false, emailBusyField);
        co_return;
    }
    auto task9 = publishProjectEmailToGuest();
    co_await std::move(task9);
    // On success the busy flag covers the hand-over to the guest too, not just the change and the
    // read.
    write(m_emailBusy, false, emailBusyField);
}

QCoro::Task<> LiveVelmoraModel::enableProjectEmail()
{
    auto task10 = changeMailbox(false);
    co_await std::move(task10);
}

QCoro::Task<> LiveVelmoraModel::resetProjectEmailPassword()
{
    auto task11 = changeMailbox(true);
    co_await std::move(task11);
}

QCoro::Task<> LiveVelmoraModel::publishProjectEmailToGuest()
{
    // Callers need not test the mailbox themselves: one that is absent, disabled or not yet
    // provisioned is simply not sent.
    if (!m_projectEmail || !m_projectEmail->enabled || !m_projectEmail->provisioned)
        co_return;
    auto task12 = m_service->setGuestProjectEmail(*m_projectEmail);
    co_await std::move(task12);
}

// Unlike the other actions here, a missing link is an exception, because there is no reservation
// to return. An empty label is passed on as no label.
QCoro::Task<RunnerReservedPort> LiveVelmoraModel::reservePort(qint64 containerPort, QString proto,
                                                              QString label)
{
    if (!m_link)
        throw LiveVelmoraError::inactive();
    const std::optional<QString> named =
        label.isEmpty() ? std::nullopt : std::optional<QString>(label);
    auto task13 =
        m_service->reservePort(m_link->projectName, std::nullopt, containerPort, proto, named);
    const PortReservation reservation = co_await std::move(task13);
    // The service can report a refusal as a value inside the variant; it is turned into a throw so
    // that callers get either a port or an exception.
    if (const auto* error = std::get_if<LiveVelmoraError>(&reservation))
        throw *error;
    const RunnerReservedPort reserved = std::get<RunnerReservedPort>(reservation);
    co_return reserved;
}

// False can mean that there is no link as well as being the service's own answer.
QCoro::Task<bool> LiveVelmoraModel::releasePort(qint64 port, QString proto)
{
    if (!m_link)
        co_return false;
    auto task14 = m_service->releasePort(m_link->projectName, port, proto);
    auto answer14 = co_await std::move(task14);
    co_return answer14;
}

QCoro::Task<> LiveVelmoraModel::refreshDefaultPort()
{
    if (!m_link)
        co_return;
    try {
        auto task15 = m_service->fetchDefaultPort(*m_link);
        std::optional<VelmoraDefaultPort> port = co_await std::move(task15);
        // A successful read that brings no port empties the selection; only a failed one leaves it
        // alone.
        write(m_defaultPortSelection, std::move(port), defaultPortSelectionField);
    } catch (const std::exception&) {
        // A failed read keeps what was known.
    }
}

void LiveVelmoraModel::setDefaultPort(const VelmoraLink& link, const BucketSummary&, qint64 port)
{
    // A URL without a scheme parses with an empty host, so it stops here as an invalid one does.
    const QUrl url(link.publicURL, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return;
    const QString host = url.host();
    const qsizetype marker = host.indexOf(QStringLiteral("-on."));
    // The peer id is the host text before the marker. For "abc-on.example.com" the marker is at 3
    // and the id is "abc"; -1 means no marker and 0 would give an empty id, so both stop before
    // anything is written or sent.
    if (marker <= 0)
        return;
    write(m_defaultPortError, std::optional<QString>(), defaultPortErrorField);
    core::detach(sendDefaultPort(link, host.left(marker), port), "setting the default port");
}

// Runs detached, so the link and peer id are taken by value and live in this coroutine's frame
// after setDefaultPort has returned.
QCoro::Task<> LiveVelmoraModel::sendDefaultPort(VelmoraLink link, QString peerId, qint64 port)
{
    // The model may be destroyed while the request is pending. The outcome stays in a local until
    // this pointer has been checked, and no member is touched if it has become null.
    const QPointer<LiveVelmoraModel> self(this);
    std::optional<QString> failure;
    try {
        auto task16 = m_service->setDefaultPort(link, peerId, port);
        co_await std::move(task16);
    } catch (const std::exception& error) {
        failure = u"Could not set default port: " + failureText(error);
    }
    if (!self)
        co_return;
    // The selection changes only after the service has accepted the port; on failure the earlier
    // selection stays beside the error.
    if (failure)
        write(m_defaultPortError, failure, defaultPortErrorField);
    else
        write(m_defaultPortSelection,
              std::optional<VelmoraDefaultPort>(VelmoraDefaultPort{peerId, port}),
              defaultPortSelectionField);
}

void LiveVelmoraModel::clearDefaultPort(const VelmoraLink& link)
{
    write(m_defaultPortError, std::optional<QString>(), defaultPortErrorField);
    core::detach(sendClearDefaultPort(link), "clearing the default port");
}

// Follows the same pattern as sendDefaultPort: link by value, outcome in a local, and the pointer
// check before any member is written. Success empties the selection, failure keeps it.
QCoro::Task<> LiveVelmoraModel::sendClearDefaultPort(VelmoraLink link)
{
    const QPointer<LiveVelmoraModel> self(this);
    std::optional<QString> failure;
    try {
        auto task17 = m_service->clearDefaultPort(link);
        co_await std::move(task17);
    } catch (const std::exception& error) {
        failure = u"Could not clear default port: " + failureText(error);
    }
    if (!self)
        co_return;
    if (failure)
        write(m_defaultPortError, failure, defaultPortErrorField);
    else
        write(m_defaultPortSelection, std::optional<VelmoraDefaultPort>(),
              defaultPortSelectionField);
}
