/*
 * Keeps account state in plain members and shows it through the overridden getters, while the
 * overridden actions append a line of text to a public list and, apart from the Apple sign-in
 * calls, leave that state alone. Tests move the state with the setters, which store the new value
 * first and then emit the matching signal, so a slot that reads the getter sees the new value.
 * Actions that return something take their answer from public fields the test fills in beforehand.
 * Nothing here is locked, so the test and the code it drives must use the model from one thread.
 */
#pragma once

#include "account-model/VelmoraModel.h"

#include <QStringList>

#include <optional>

namespace testsupport {

// An account whose state tests set directly and whose work is recorded, one line per call in
// call order ("pollConnection", "setLiveApp b1 on", "releasePort 40001 tcp" …). Every call
// finishes at once.
class FakeVelmoraModel final : public VelmoraModel {
    Q_OBJECT
public:
    using VelmoraModel::VelmoraModel;

    // Nothing in this class clears the list. A test that wants the lines of one step alone clears
    // it before that step.
    QStringList calls;

    // The calls the hosting loop makes on its passes to keep the account fresh.
    static QStringList upkeepCalls()
    {
        // These must stay equal to the text the four methods of the same names record. If one of
        // them started to record an argument too, callsWithoutUpkeep() would no longer drop its
        // line.
        return {QStringLiteral("pollConnection"), QStringLiteral("refreshLiveAppSync"),
                QStringLiteral("refreshLiveAppFailbackPending"),
                QStringLiteral("refreshTerminalAccess")};
    }
    // `calls` without the hosting loop's upkeep.
    QStringList callsWithoutUpkeep() const
    {
        // Compares whole lines, drops every repeat of an upkeep call and keeps the order of the
        // rest. For example "pollConnection", "setLiveApp b1 on", "pollConnection" leaves just
        // "setLiveApp b1 on".
        QStringList out;
        const QStringList upkeep = upkeepCalls();
        for (const QString& call : calls)
            if (!upkeep.contains(call))
                out.append(call);
        return out;
    }
    // Answers.
    bool publishAnswer = false;
    // What recoverAndRestore() returns, whatever the phrase. It starts as false, so a test of the
    // successful path has to set it.
    bool recoverAnswer = false;
    // Matched by number alone: with 40001 listed, releasing 40001 answers false for tcp and for
    // udp alike.
    QList<qint64> failingReleases;                 // ports whose release answers false
    std::optional<RunnerReservedPort> reservation; // none: reservePort throws
    // Arguments of the last Live App calls.
    std::optional<LiveAppRunners> lastLiveAppRunners;
    // Empty until onOstrelBecameReady(), onOstrelStopping() or setLiveApp() is called, which lets
    // a test tell "never called" from "called with false".
    std::optional<bool> lastAnyLiveAppOn;
    // onOstrelStopping() has no such argument and leaves this as it was. After a ready call with
    // true and then a stopping call, it still holds true.
    std::optional<bool> lastHasDocker;

    // An equal value returns early without a signal, and two empty optionals count as equal, so
    // clearing a link that was never set emits nothing.
    void setLink(std::optional<VelmoraLink> link)
    {
        if (m_link == link)
            return;
        m_link = std::move(link);
        emit linkChanged();
    }
    // The member starts as false, so setGreen(false) on a new model emits nothing; a test that
    // waits for the signal has to change the value.
    void setGreen(bool green)
    {
        if (m_green == green)
            return;
        m_green = green;
        emit isGreenChanged();
    }
    void setTerminalAccessGranted(bool granted)
    {
        if (m_terminal == granted)
            return;
        m_terminal = granted;
        emit terminalAccessGrantedChanged();
    }
    void setLiveAppSync(std::optional<LiveAppSyncReport> report)
    {
        if (m_sync == report)
            return;
        m_sync = std::move(report);
        emit liveAppSyncChanged();
    }
    // Also called by the two Apple sign-in starts. Passing false here is the one way to end the
    // pending state, since completeSignIn() does not touch it.
    void setPendingSignIn(bool pending)
    {
        if (m_pending == pending)
            return;
        m_pending = pending;
        emit pendingSignInChanged();
    }

    std::optional<VelmoraLink> link() const override { return m_link; }
    bool isGreen() const override { return m_green; }
    bool terminalAccessGranted() const override { return m_terminal; }
    std::optional<LiveAppSyncReport> liveAppSync() const override { return m_sync; }
    bool hasPendingSignIn() const override { return m_pending; }
    VelmoraStage stage() const override { return m_stage; }
    bool busy() const override { return m_busy; }
    std::optional<QString> lastError() const override { return m_lastError; }
    // Has no member or setter behind it and stays empty for the whole life of the model.
    std::optional<QString> lastProjectName() const override { return std::nullopt; }
    QString statusText() const override { return m_statusText; }
    std::optional<QString> accountId() const override { return m_accountId; }
    QStringList activity() const override { return m_activity; }
    std::optional<bool> connectionLive() const override { return m_connectionLive; }
    // Comparing an empty optional with false gives false, so a connection whose state is not known
    // is not reported as down. With a link applied, an empty m_connectionLive makes both this and
    // isOnline() false; setting it to false makes this one true, and setting it to true makes
    // isOnline() true.
    bool connectionDown() const override
    {
        return m_link && m_link->connectionApplied && m_connectionLive == false;
    }
    // Computed from the link and the live flag and not stored, so a test needs both setLink() with
    // an applied connection and setConnectionLive(true) to get true. The signals that go with a
    // change are those of the two setters.
    bool isOnline() const override
    {
        return m_link && m_link->connectionApplied && m_connectionLive == true;
    }
    std::optional<VelmoraDefaultPort> defaultPortSelection() const override
    {
        return m_defaultPort;
    }
    std::optional<QString> defaultPortError() const override { return m_defaultPortError; }
    std::optional<bool> liveAppFailbackPending() const override { return m_failbackPending; }
    QList<LiveAppStandbyTest> standbyResults() const override { return m_standbyResults; }
    bool testingStandby() const override { return m_testingStandby; }
    bool standbyVerifying() const override { return m_standbyVerifying; }
    bool settingForcedFailover() const override { return m_settingForcedFailover; }
    std::optional<ProjectEmail> projectEmail() const override { return m_projectEmail; }
    bool emailBusy() const override { return m_emailBusy; }
    std::optional<QString> emailError() const override { return m_emailError; }
    // Unlike setLink() and its neighbours, this setter does not compare first: each call emits,
    // even with the value already held. The setters from here to setEmailError() work the same
    // way, so a test that counts their signals must count calls, not changes.
    void setBusy(bool busy)
    {
        m_busy = busy;
        emit busyChanged();
    }
    void setAccountId(std::optional<QString> id)
    {
        m_accountId = std::move(id);
        emit accountIdChanged();
    }
    void setLastError(std::optional<QString> error)
    {
        m_lastError = std::move(error);
        emit lastErrorChanged();
    }
    void setDefaultPortError(std::optional<QString> error)
    {
        m_defaultPortError = std::move(error);
        emit defaultPortErrorChanged();
    }
    void setTestingStandby(bool on)
    {
        m_testingStandby = on;
        emit testingStandbyChanged();
    }
    void setStandbyVerifying(bool on)
    {
        m_standbyVerifying = on;
        emit standbyVerifyingChanged();
    }
    void setSettingForcedFailover(bool on)
    {
        m_settingForcedFailover = on;
        emit settingForcedFailoverChanged();
    }
    void setProjectEmail(std::optional<ProjectEmail> email)
    {
        m_projectEmail = std::move(email);
        emit projectEmailChanged();
    }
    void setEmailBusy(bool busy)
    {
        m_emailBusy = busy;
        emit emailBusyChanged();
    }
    void setEmailError(std::optional<QString> error)
    {
        m_emailError = std::move(error);
        emit emailErrorChanged();
    }
    // Records one line and finishes without waiting or polling, whatever the limits are. An
    // interval of 2000 ms with 5 attempts gives "pollProjectEmailUntilReady 2000ms 5".
    QCoro::Task<> pollProjectEmailUntilReady(std::chrono::milliseconds interval,
                                             int maxAttempts) override
    {
        co_return record(QStringLiteral("pollProjectEmailUntilReady %1ms %2")
                             .arg(interval.count())
                             .arg(maxAttempts));
    }
    QCoro::Task<> enableProjectEmail() override
    {
        co_return record(QStringLiteral("enableProjectEmail"));
    }
    QCoro::Task<> resetProjectEmailPassword() override
    {
        co_return record(QStringLiteral("resetProjectEmailPassword"));
    }
    void setStatusText(const QString& text)
    {
        if (m_statusText == text)
            return;
        m_statusText = text;
        emit statusTextChanged();
    }
    // Emits on each call without comparing, even when the lines are the same as before.
    void setActivity(const QStringList& lines)
    {
        m_activity = lines;
        emit activityChanged();
    }
    // Takes three states: true, false and empty for not known. Moving from empty to false counts
    // as a change and emits, although a plain bool would read the same in both.
    void setConnectionLive(std::optional<bool> live)
    {
        if (m_connectionLive == live)
            return;
        m_connectionLive = live;
        emit connectionLiveChanged();
    }
    void setDefaultPortSelection(std::optional<VelmoraDefaultPort> port)
    {
        if (m_defaultPort == port)
            return;
        m_defaultPort = std::move(port);
        emit defaultPortSelectionChanged();
    }
    void setLiveAppFailbackPending(std::optional<bool> pending)
    {
        if (m_failbackPending == pending)
            return;
        m_failbackPending = pending;
        emit liveAppFailbackPendingChanged();
    }
    void setStandbyResults(QList<LiveAppStandbyTest> results)
    {
        if (m_standbyResults == results)
            return;
        m_standbyResults = std::move(results);
        emit standbyResultsChanged();
    }
    // These actions only leave their line. connect(), for one, changes neither link(), stage() nor
    // connectionLive(), so a test that needs the outcome sets it afterwards with the setters. A
    // QCoro task runs as soon as it is called, so the line is there even before the task is
    // awaited.
    QCoro::Task<> refresh() override { co_return record(QStringLiteral("refresh")); }
    // Inside this class the plain name connect finds this method and hides the static
    // QObject::connect, so wiring a signal here needs the qualified name. The same goes for
    // disconnect.
    QCoro::Task<> connect() override { co_return record(QStringLiteral("connect")); }
    QCoro::Task<> disconnect() override { co_return record(QStringLiteral("disconnect")); }
    QCoro::Task<> retire() override { co_return record(QStringLiteral("retire")); }
    QCoro::Task<> signOut() override { co_return record(QStringLiteral("signOut")); }
    QCoro::Task<> refreshDefaultPort() override
    {
        co_return record(QStringLiteral("refreshDefaultPort"));
    }
    // Only the port reaches the line; the link and the bucket are ignored. The value
    // defaultPortSelection() returns stays as it was until the test calls
    // setDefaultPortSelection().
    void setDefaultPort(const VelmoraLink&, const BucketSummary&, qint64 port) override
    {
        record(QStringLiteral("setDefaultPort %1").arg(port));
    }
    void clearDefaultPort(const VelmoraLink&) override
    {
        record(QStringLiteral("clearDefaultPort"));
    }
    QCoro::Task<> setForcedFailover(bool forced) override
    {
        co_return record(forced ? QStringLiteral("setForcedFailover on")
                                : QStringLiteral("setForcedFailover off"));
    }
    QCoro::Task<> testLiveAppStandby() override
    {
        co_return record(QStringLiteral("testLiveAppStandby"));
    }
    // The answer is an empty list for each bucket, so callers take the path where no variable is
    // in the way.
    QCoro::Task<QStringList> liveAppBlockingVars(QString bucketId) override
    {
        record(QStringLiteral("liveAppBlockingVars ") + bucketId);
        co_return QStringList{};
    }
    void setStage(VelmoraStage stage)
    {
        if (m_stage == stage)
            return;
        m_stage = stage;
        emit stageChanged();
    }
    void beginAppleSignIn(AppleAuthorization) override
    {
        // Recorded before the state changes, so a slot run by pendingSignInChanged already finds
        // the line in the list. A second start while one is pending adds another line but no
        // second signal.
        record(QStringLiteral("beginAppleSignIn"));
        setPendingSignIn(true);
    }
    void beginAppleWebSignIn(AppleWebSession session) override
    {
        record(QStringLiteral("beginAppleWebSignIn ") + session.peerIdentifier);
        setPendingSignIn(true);
    }
    void reportAppleSignInFailure(QString message) override
    {
        // Shares m_lastError with setLastError() and emits even if the message is the same as
        // before. A sign-in that was pending stays pending.
        record(QStringLiteral("reportAppleSignInFailure ") + message);
        m_lastError = message;
        emit lastErrorChanged();
    }
    QCoro::Task<> completeSignIn(QString project, bool connectAfterProvisioning) override
    {
        // Project "p1" with connecting asked for gives "completeSignIn p1 connect", and without it
        // "completeSignIn p1 no-connect". The stage and the pending flag stay as the test left
        // them.
        co_return record(QStringLiteral("completeSignIn ") + project +
                         (connectAfterProvisioning ? QStringLiteral(" connect")
                                                   : QStringLiteral(" no-connect")));
    }

    QCoro::Task<> pollConnection() override { co_return record(QStringLiteral("pollConnection")); }
    QCoro::Task<> refreshLiveAppSync() override
    {
        co_return record(QStringLiteral("refreshLiveAppSync"));
    }
    QCoro::Task<> refreshLiveAppFailbackPending() override
    {
        co_return record(QStringLiteral("refreshLiveAppFailbackPending"));
    }
    QCoro::Task<> refreshTerminalAccess() override
    {
        co_return record(QStringLiteral("refreshTerminalAccess"));
    }
    QCoro::Task<> refreshProjectEmail() override
    {
        co_return record(QStringLiteral("refreshProjectEmail"));
    }
    QCoro::Task<bool> publishPublicHostToGuest() override
    {
        record(QStringLiteral("publishPublicHostToGuest"));
        co_return publishAnswer;
    }
    QCoro::Task<> syncGuestCodeIfStale(std::optional<QString> appVersion) override
    {
        // The marker keeps a missing version apart from an empty one, which would leave nothing
        // after the space.
        co_return record(QStringLiteral("syncGuestCodeIfStale ") +
                         appVersion.value_or(QStringLiteral("<none>")));
    }
    QCoro::Task<> onOstrelBecameReady(bool anyLiveAppOn, bool hasDocker,
                                      LiveAppRunners liveAppRunners) override
    {
        // The recorded line carries no arguments here, so these fields are the only trace of them.
        // Each call replaces the values of the one before.
        lastAnyLiveAppOn = anyLiveAppOn;
        lastHasDocker = hasDocker;
        lastLiveAppRunners = liveAppRunners;
        co_return record(QStringLiteral("onOstrelBecameReady"));
    }
    QCoro::Task<> onOstrelStopping(bool anyLiveAppOn, LiveAppRunners liveAppRunners) override
    {
        lastAnyLiveAppOn = anyLiveAppOn;
        lastLiveAppRunners = liveAppRunners;
        co_return record(QStringLiteral("onOstrelStopping"));
    }
    QCoro::Task<> setLiveApp(QString bucketId, bool enabled, bool anyLiveAppOn, bool hasDocker,
                             LiveAppRunners liveAppRunners) override
    {
        lastAnyLiveAppOn = anyLiveAppOn;
        lastHasDocker = hasDocker;
        lastLiveAppRunners = liveAppRunners;
        // The line names just the bucket and the switch; the other arguments are read from the
        // last... fields, which are already filled when the line appears.
        co_return record(QStringLiteral("setLiveApp ") + bucketId +
                         (enabled ? QStringLiteral(" on") : QStringLiteral(" off")));
    }
    QCoro::Task<> runBackup(QString bucketId, bool enabled) override
    {
        co_return record(QStringLiteral("runBackup ") + bucketId +
                         (enabled ? QStringLiteral(" on") : QStringLiteral(" off")));
    }
    QCoro::Task<> restoreFromBackup() override
    {
        co_return record(QStringLiteral("restoreFromBackup"));
    }
    QCoro::Task<bool> recoverAndRestore(QString phrase) override
    {
        record(QStringLiteral("recoverAndRestore ") + phrase);
        co_return recoverAnswer;
    }
    QCoro::Task<RunnerReservedPort> reservePort(qint64 containerPort, QString proto,
                                                QString label) override
    {
        // The protocol and the label go in together in one step, so a percent marker inside the
        // protocol is not taken for the label's place. Port 25565 with "tcp" and "game" gives
        // "reservePort 25565 tcp game".
        record(QStringLiteral("reservePort %1 %2 %3").arg(containerPort).arg(proto, label));
        // The exception is kept in the task and comes out where the caller awaits it. The attempt
        // is already in the list by then.
        if (!reservation)
            throw AccountUnavailableError();
        // The reservation is copied and not used up, so later calls get the same one, whatever
        // port they ask for.
        const RunnerReservedPort reserved = *reservation;
        co_return reserved;
    }
    QCoro::Task<bool> releasePort(qint64 port, QString proto) override
    {
        record(QStringLiteral("releasePort %1 %2").arg(port).arg(proto));
        // The request is recorded whether or not it succeeds, so a retry after a false answer
        // shows up as a second line.
        co_return !failingReleases.contains(port);
    }
    QCoro::Task<> reportTemplateRun(QString templateId, bool ok) override
    {
        co_return record(QStringLiteral("reportTemplateRun ") + templateId +
                         (ok ? QStringLiteral(" ok") : QStringLiteral(" failed")));
    }

private:
    // Returns void so that an action with no result can record and finish in a single co_return.
    // Actions with a result record first and then return their answer.
    void record(const QString& call) { calls.append(call); }

    std::optional<VelmoraLink> m_link;
    bool m_green = false;
    bool m_terminal = false;
    std::optional<LiveAppSyncReport> m_sync;
    bool m_pending = false;
    // A new model is signed out, with no link and nothing pending; tests build up from there.
    VelmoraStage m_stage = VelmoraStage::signedOut;
    std::optional<QString> m_lastError;
    QString m_statusText;
    QStringList m_activity;
    // Empty means not known, which is neither online nor down.
    std::optional<bool> m_connectionLive;
    std::optional<VelmoraDefaultPort> m_defaultPort;
    std::optional<bool> m_failbackPending;
    QList<LiveAppStandbyTest> m_standbyResults;
    bool m_busy = false;
    std::optional<QString> m_accountId;
    std::optional<QString> m_defaultPortError;
    bool m_testingStandby = false;
    bool m_standbyVerifying = false;
    bool m_settingForcedFailover = false;
    std::optional<ProjectEmail> m_projectEmail;
    bool m_emailBusy = false;
    std::optional<QString> m_emailError;
};

} // namespace testsupport
