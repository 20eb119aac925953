#pragma once

#include "guest-api/BucketRecords.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class ConfigEditor;

namespace core {
class CancelToken;
class Sleeper;
} // namespace core

// The lifecycle of a Runner run from its configuration editor: Run, Stop, Update, Down and
// Recreate of a docker stack, and the Run and Stop of every other Runner type. Each action sets
// the editor's busy flag, shows its progress in the editor's status (with the guest's start
// progress, asked every 1.5 s, while a start runs), waits for the guest's Docker runtime when
// the guest is installing it and then tries the action once more, and ends in a success card or
// a failure toast whose action opens the Runner's logs.
//
// An editor part (ConfigEditor::part): it lives as long as the editor. Actions are not
// cancelled when the editor's widgets go; when the editor itself goes they stop writing.
class ComposeLifecycle final : public QObject {
    Q_OBJECT
public:
    // The operation of a lifecycle button: one call of the Runner model, no result of its own.
    using Operation = std::function<QCoro::Task<>()>;

    explicit ComposeLifecycle(ConfigEditor& editor);
    ~ComposeLifecycle() override;

    // Waits between two start-progress requests and between two Docker runtime checks; set by
    // the panels before any action runs. Must outlive every action.
    void setSleeper(core::Sleeper* sleeper);

    static constexpr std::chrono::milliseconds startProgressInterval{1500};
    static constexpr std::chrono::milliseconds dockerCheckInterval{4000};
    static constexpr int dockerCheckLimit = 90;
    static constexpr qsizetype failureTextLimit = 140;
    static const QString installingPrefix; // "Installing the Docker runtime"
    // What a failure says in place of the guest's "Docker runtime is not installed".
    static const QString missingRuntimeText;

    // The progress title of an action ("Starting the stack…" for Run of a compose type).
    static QString progressTitle(const QString& title, const std::optional<QString>& bucketType);
    // The success word of an action ("Running", "Stopped", …).
    static QString pastTense(const QString& title);
    // `title` + " failed — " + `error`, cut to its first 140 characters.
    static QString failureText(const QString& title, const QString& error);
    // running, starting or degraded.
    static bool isRunningState(RollupState state);
    // The help of the Run button in this state.
    static QString runHelp(RollupState state);
    // Whether a title polls the guest's start progress while it runs (Run, Recreate).
    static bool pollsStartProgress(const QString& title);

    // A press of a lifecycle button: runs `operation` with its progress and outcome.
    void runLifecycleAction(const QString& title, Operation operation);
    // A press of a compose-action button ("pull" for Update, "down" for Down).
    void runComposeDiagnostic(const QString& action, const QString& title);

    // The five buttons' actions on the editor's Runner.
    void run();
    void stop();
    void update();
    void down();
    void recreate();
    // Recreate's operation: "down", then a start only once the guest took the stack down.
    Operation recreateOperation();

private:
    friend struct ComposeLifecycleTasks;

    void startComposeAction(const QString& action, const QString& title, bool retried);
    void showLifecycleOutcome(const QString& title);
    // Waits for the guest's Docker runtime, then runs `thenRetry` (once).
    void watchProvisioning(std::function<QCoro::Task<>()> thenRetry);
    void resetOutcome();
    void setHud(const QString& title);
    void setToast(const QString& message);

    ConfigEditor& m_editor;
    core::Sleeper* m_sleeper = nullptr;
    // A refusal the guest answered during the action that the model's last error does not
    // carry (Recreate's "down" step); it decides the outcome before the last error does.
    std::optional<QString> m_refusal;
    // The guest answered that it is installing its Docker runtime (Recreate's "down" step).
    bool m_awaitingRuntime = false;
};
