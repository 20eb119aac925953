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

    QStringList calls;

    // The calls the hosting loop makes on its passes to keep the account fresh.
    static QStringList upkeepCalls()
    {
        return {QStringLiteral("pollConnection"), QStringLiteral("refreshLiveAppSync"),
                QStringLiteral("refreshLiveAppFailbackPending"),
                QStringLiteral("refreshTerminalAccess")};
    }
    // `calls` without the hosting loop's upkeep.
    QStringList callsWithoutUpkeep() const
    {
        QStringList out;
        const QStringList upkeep = upkeepCalls();
        for (const QString& call : calls)
            if (!upkeep.contains(call))
                out.append(call);
        return out;
    }
    // Answers.
    bool publishAnswer = false;
    bool recoverAnswer = false;
    QList<qint64> failingReleases;                 // ports whose release answers false
    std::optional<RunnerReservedPort> reservation; // none: reservePort throws
    // Arguments of the last Live App calls.
    std::optional<LiveAppRunners> lastLiveAppRunners;
    std::optional<bool> lastAnyLiveAppOn;
    std::optional<bool> lastHasDocker;

    void setLink(std::optional<VelmoraLink> link)
    {
        if (m_link == link)
            return;
        m_link = std::move(link);
        emit linkChanged();
    }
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
    bool busy() const override { return false; }
    std::optional<QString> lastError() const override { return m_lastError; }
    std::optional<QString> lastProjectName() const override { return std::nullopt; }
    void setStage(VelmoraStage stage)
    {
        if (m_stage == stage)
            return;
        m_stage = stage;
        emit stageChanged();
    }
    void beginAppleSignIn(AppleAuthorization) override
    {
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
        record(QStringLiteral("reportAppleSignInFailure ") + message);
        m_lastError = message;
        emit lastErrorChanged();
    }
    QCoro::Task<> completeSignIn(QString project, bool connectAfterProvisioning) override
    {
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
        co_return record(QStringLiteral("syncGuestCodeIfStale ") +
                         appVersion.value_or(QStringLiteral("<none>")));
    }
    QCoro::Task<> onOstrelBecameReady(bool anyLiveAppOn, bool hasDocker,
                                      LiveAppRunners liveAppRunners) override
    {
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
        record(QStringLiteral("reservePort %1 %2 %3").arg(containerPort).arg(proto, label));
        if (!reservation)
            throw AccountUnavailableError();
        // A copy: GCC 12 moves out of what `co_return` names, the member included.
        const RunnerReservedPort reserved = *reservation;
        co_return reserved;
    }
    QCoro::Task<bool> releasePort(qint64 port, QString proto) override
    {
        record(QStringLiteral("releasePort %1 %2").arg(port).arg(proto));
        co_return !failingReleases.contains(port);
    }
    QCoro::Task<> reportTemplateRun(QString templateId, bool ok) override
    {
        co_return record(QStringLiteral("reportTemplateRun ") + templateId +
                         (ok ? QStringLiteral(" ok") : QStringLiteral(" failed")));
    }

private:
    void record(const QString& call) { calls.append(call); }

    std::optional<VelmoraLink> m_link;
    bool m_green = false;
    bool m_terminal = false;
    std::optional<LiveAppSyncReport> m_sync;
    bool m_pending = false;
    VelmoraStage m_stage = VelmoraStage::signedOut;
    std::optional<QString> m_lastError;
};

} // namespace testsupport
