#pragma once

#include "guest-api/BucketRecords.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class ConfigEditor;

// The Run and Stop of the editor's left column and the Config panel's own state. The lifecycle
// action here is the plain form (busy flag, progress title, outcome); the compose panel has the
// full one with start-progress polling.
namespace EditorActions {

// Running, starting and degraded: Run is off and Stop is on.
bool isActiveState(RollupState state);
// "Starting the stack…" for a compose Runner, else "Starting…"; "Stopping…" for "Stop"; else
// the title with "…".
QString progressTitle(const QString& title, const BucketSummary& bucket);
// "Running", "Stopped", else the title with " done".
QString pastTense(const QString& title);
// "<title> failed — <error>", cut to its first 140 characters.
QString failureText(const QString& title, const QString& error);

// What an action answers: none, or a failure the Runner model's last error does not carry.
using LifecycleRun = std::function<QCoro::Task<std::optional<QString>>()>;
// Sets the busy flag and the progress, runs, then shows the outcome: the action's own failure,
// else the model's last error as a toast, else the success HUD. Not tied to the widgets.
void startLifecycleAction(ConfigEditor& editor, const QString& title, LifecycleRun run);

// The Run action: a wasm Runner whose WebAssembly runtime is not ready gets it installed first
// ("Installing WasmEdge…", then "Starting…"). Answers the failure of an install that answered
// "not ready" without an error; a failed install leaves its text in the model's last error.
QCoro::Task<std::optional<QString>> ensureRuntimeThenStart(ConfigEditor& editor,
                                                           BucketSummary bucket);

inline const QString wasmNotReadyText =
    QStringLiteral("The WebAssembly runtime is not ready yet. Try Run again in a moment.");

} // namespace EditorActions

// The Config panel's own state: Read or Edit of the raw file, and the colour of the Validate
// line. Lives as long as the editor (ConfigEditor::part).
class ConfigPanelState final : public QObject {
    Q_OBJECT
public:
    explicit ConfigPanelState(ConfigEditor& editor);

    bool configRawEdit() const { return m_rawEdit; }
    // Switching to Edit loads the file; switching to Read runs nothing.
    void setConfigRawEdit(bool edit);
    bool validationOK() const { return m_validationOK; }

    // Local checks first; when they pass, the guest's check of the form's object. The answer
    // lands in the editor's validation line whenever it comes.
    QCoro::Task<> validate();

    // The file as Read shows it: the file's UTF-8 text, or the form's JSON when the file is
    // missing or blank; nothing when it is there but not shown (ConfigEditor::configUnreadable
    // says why).
    QString readViewText() const;

signals:
    void configRawEditChanged();
    void validationOKChanged();

private:
    void setValidation(bool ok, const QString& message);

    ConfigEditor& m_editor;
    bool m_rawEdit = false;
    bool m_validationOK = false;
};
