#pragma once

#include "platform/OwnerAuthentication.h"

#include "core/ProcessRunner.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Owner authentication through polkit. The application ships its own action (in
// resources/polkit, installed into /usr/share/polkit-1/actions) whose active-session default
// is "auth_self": the user's own password, or a fingerprint where the system's PAM stack takes
// one. polkit words the prompt from the action's message, so the reason given to `evaluate`
// is that message's and is not sent along.
//
// `canEvaluate` asks pkaction whether the polkit authority knows the action (that fails when
// the tools are missing, the action is not installed or no authority answers); `evaluate` runs
// pkcheck for this process with user interaction allowed, and reads its exit status.
class PolkitOwnerAuthentication final : public OwnerAuthentication {
public:
    static inline const QString showRecoveryPhraseAction =
        QStringLiteral("app.velmora.show-recovery-phrase");
    static inline const QString pkcheckProgram = QStringLiteral("/usr/bin/pkcheck");
    static inline const QString pkactionProgram = QStringLiteral("/usr/bin/pkaction");

    // `processes` must outlive this object.
    explicit PolkitOwnerAuthentication(core::ProcessRunner& processes,
                                       QString actionId = showRecoveryPhraseAction);

    QCoro::Task<bool> canEvaluate() override;
    QCoro::Task<Outcome> evaluate(QString reason) override;

    // What pkcheck's exit status says (0 authorized, 1 not authorized, 2 no agent could ask,
    // 3 dismissed, 126 and 127 errors).
    static Outcome outcomeOf(const core::ProcessResult& result);
    // The process start time (in clock ticks since boot) from the text of /proc/<pid>/stat;
    // none when the text is not such a line.
    static std::optional<qulonglong> startTimeFromStat(const QByteArray& stat);
    // pkcheck's subject for a process: "<pid>,<start time>,<uid>", the form polkit checks
    // without races; none when the process's start time cannot be read.
    static std::optional<QString> processSubject(qint64 pid, uint uid);

private:
    core::ProcessRunner& m_processes;
    QString m_actionId;
};

} // namespace platform
