/*
 * Runs an editor's lifecycle actions and keeps the state of its Config panel. startLifecycleAction
 * marks the editor busy and detaches a coroutine that awaits the action, clears the mark and shows
 * the outcome. Failures reach it in two ways, as the action's own answer or as the model's last
 * error. The panel state reads file and form through the editor and sends its validation message
 * back there. Editor and panel can go away during a wait, so both are reached through a QPointer
 * afterwards.
 */
#include "EditorActions.h"

#include "ConfigEditor.h"

#include "core/Detach.h"
#include "core/FileBelowRead.h"
#include "runners/AppModel.h"
#include "runners/RunnerConfig.h"

#include <QPointer>
#include <QStringDecoder>

namespace EditorActions {

bool isActiveState(RollupState state)
{
    return state == RollupState::running || state == RollupState::starting ||
           state == RollupState::degraded;
}

QString progressTitle(const QString& title, const BucketSummary& bucket)
{
    if (title == u"Run") {
        const bool compose = bucket.type == QStringLiteral("docker") ||
                             bucket.type == QStringLiteral("docker-compose");
        return compose ? QStringLiteral("Starting the stack…") : QStringLiteral("Starting…");
    }
    if (title == u"Stop")
        return QStringLiteral("Stopping…");
    return title + u"…";
}

QString pastTense(const QString& title)
{
    if (title == u"Run")
        return QStringLiteral("Running");
    if (title == u"Stop")
        return QStringLiteral("Stopped");
    return title + u" done";
}

// The cut counts the title as well: "Run failed — " takes 13 characters, which leaves 127 for the
// error.
QString failureText(const QString& title, const QString& error)
{
    const QString text = title + u" failed — " + error;
    return text.left(140);
}

namespace {

// Takes its arguments by value, so they live in the coroutine's frame after startLifecycleAction
// has returned.
QCoro::Task<> lifecycle(QPointer<ConfigEditor> editor, QString title, LifecycleRun run)
{
    // The action outlives the widgets; the closure is held in this frame.
    QCoro::Task<std::optional<QString>> action = run();
    const std::optional<QString> failure = co_await std::move(action);
    if (!editor)
        co_return;
    // Cleared before the outcome is looked at, so success and failure both free the editor for the
    // next action.
    editor->setComposeBusy(false);
    const std::optional<QString> error = failure ? failure : editor->model().lastError();
    if (error) {
        editor->setStatus(app::StatusKind::toast(QStringLiteral("exclamationmark.triangle.fill"),
                                                 failureText(title, *error), QStringLiteral("Logs"),
                                                 QStringLiteral("red")));
    } else {
        editor->setStatus(app::StatusKind::hud(QStringLiteral("checkmark.circle.fill"),
                                               pastTense(title), QStringLiteral("green")));
    }
}

} // namespace

void startLifecycleAction(ConfigEditor& editor, const QString& title, LifecycleRun run)
{
    editor.setComposeBusy(true);
    // Busy flag and progress are set before the coroutine is made: a QCoro task starts running at
    // once, and an action that finishes immediately would otherwise have its outcome overwritten.
    editor.setStatus(app::StatusKind::progress(progressTitle(title, editor.bucket())));
    core::detach(lifecycle(QPointer(&editor), title, std::move(run)), "Runner action");
}

QCoro::Task<std::optional<QString>> ensureRuntimeThenStart(ConfigEditor& editor,
                                                           BucketSummary bucket)
{
    // The `editor` reference must not be used after the first wait; from there on only this
    // pointer and the model are.
    QPointer<ConfigEditor> self(&editor);
    AppModel& model = editor.model(); // outlives the editor
    if (bucket.type != QStringLiteral("wasm")) {
        QCoro::Task<> start = model.start(bucket);
        co_await std::move(start);
        // No failure here does not mean success: an error of the start is looked up in the model's
        // last error by the lifecycle coroutine.
        co_return std::nullopt;
    }
    QCoro::Task<bool> readiness = model.wasmRuntimeReady();
    if (co_await std::move(readiness)) {
        QCoro::Task<> start = model.start(bucket);
        co_await std::move(start);
        co_return std::nullopt;
    }
    // Only the progress text depends on the editor; the install and the start go on without it.
    if (self)
        self->setStatus(app::StatusKind::progress(QStringLiteral("Installing WasmEdge…")));
    QCoro::Task<bool> install = model.installWasmRuntime();
    if (!co_await std::move(install)) {
        // A failed request left its text in the model; "not ready" is no success either.
        if (model.lastError())
            co_return std::nullopt;
        co_return wasmNotReadyText;
    }
    if (self)
        self->setStatus(app::StatusKind::progress(QStringLiteral("Starting…")));
    QCoro::Task<> start = model.start(bucket);
    co_await std::move(start);
    co_return std::nullopt;
}

} // namespace EditorActions

ConfigPanelState::ConfigPanelState(ConfigEditor& editor)
    : m_editor(editor)
{
}

// Setting the same value again returns early, so a repeated switch to Edit does not reload the
// file over the user's text. The signal comes after the load, so listeners find the text in place.
void ConfigPanelState::setConfigRawEdit(bool edit)
{
    if (edit == m_rawEdit)
        return;
    m_rawEdit = edit;
    if (edit)
        m_editor.loadConfigFile();
    emit configRawEditChanged();
}

void ConfigPanelState::setValidation(bool ok, const QString& message)
{
    if (ok != m_validationOK) {
        m_validationOK = ok;
        emit validationOKChanged();
    }
    m_editor.setValidationMsg(message);
}

QCoro::Task<> ConfigPanelState::validate()
{
    // Only the first local error is shown, and the guest is not asked while there is one.
    const QStringList local =
        localConfigErrors(m_editor.type(), m_editor.version(), m_editor.values());
    if (!local.isEmpty()) {
        setValidation(false, u"✕ " + local.first());
        co_return;
    }
    QPointer<ConfigPanelState> self(this);
    const QByteArray body =
        configJSONData(buildConfigObject(m_editor.type(), m_editor.version(), m_editor.values()))
            .value_or(QByteArray());
    QCoro::Task<std::optional<ConfigValidation>> check = m_editor.model().validate(body);
    const std::optional<ConfigValidation> answer = co_await std::move(check);
    if (!self)
        co_return;
    // No answer at all is told apart from an answer that refuses the configuration; a refusal
    // without any error text shows "invalid".
    if (!answer) {
        setValidation(false, QStringLiteral("✕ service unreachable"));
    } else if (answer->valid) {
        setValidation(true, QStringLiteral("✓ valid"));
    } else {
        setValidation(false, u"✕ " + (answer->errors.isEmpty() ? QStringLiteral("invalid")
                                                               : answer->errors.first()));
    }
}

QString ConfigPanelState::readViewText() const
{
    const core::FileBelowRead read = m_editor.readConfig();
    if (read.found()) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(read.bytes);
        if (decoder.hasError())
            return {}; // the panel says why nothing is shown
        // A file holding only white space falls through to the form's JSON, just like a missing
        // one.
        if (!text.trimmed().isEmpty())
            return text;
    } else if (!read.missing()) {
        return {}; // a link, too large…: never made-up JSON in its place
    }
    return m_editor.jsonText();
}
