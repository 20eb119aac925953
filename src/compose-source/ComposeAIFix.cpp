/*
 * Runs one AI correction of the editor's compose text at a time and keeps a single backup for
 * undoing it. runAIFix() raises the fixing flag and detaches a coroutine that resolves the
 * configuration, gathers the guest's findings, asks the vendor, and then applies the answer or
 * reports in the banner why it did not. The flag is lowered before any of these outcomes is shown.
 * The object is a child of the editor, so a live QPointer to it also means that the editor is
 * alive.
 */
#include "ComposeAIFix.h"

#include "ComposeEditorState.h"

#include "assist/ComposeFix.h"
#include "assist/LLMClient.h"
#include "core/Detach.h"
#include "runner-detail/ConfigEditor.h"
#include "runners/AppModel.h"

#include <QPointer>

// The coroutine is static and takes its inputs by value, so nothing it needs across a wait depends
// on the object; self is tested again after each one.
struct ComposeAIFixTasks {
    static QCoro::Task<> fix(QPointer<ComposeAIFix> self, ComposeAIServices services,
                             AppModel* model, BucketSummary bucket, QString file)
    {
        std::optional<AIConfig> configuration;
        std::optional<QString> refused;
        try {
            if (services.resolveAIConfig)
                configuration = co_await services.resolveAIConfig();
        } catch (const std::exception& error) {
            // No configuration has been obtained at this point, so the error is worded for the
            // managed vendor. Later failures use the configured one.
            refused = LLMClient::friendlyAIError(error, LLMVendor::managed);
        }
        if (!self)
            co_return;
        ConfigEditor* editor = &self->m_editor;
        if (refused) {
            self->setAIFixing(false);
            editor->setComposeBanner(ComposeBanner{false, *refused});
            co_return;
        }
        if (!configuration || !services.client) {
            self->setAIFixing(false);
            editor->setComposeBanner(ComposeBanner{false, ComposeAIFix::needsSetupText});
            co_return;
        }
        // The findings only feed the prompt; the editor's own check result stays.
        const std::optional<ComposeValidation> findings =
            co_await model->validateCompose(bucket, editor->composeText());
        if (!self)
            co_return;
        const QString user = ComposeFix::userPrompt(editor->composeText(),
                                                    findings ? findings->errors : QStringList(),
                                                    findings ? findings->warnings : QStringList());
        std::optional<QString> fixed;
        std::optional<QString> failure;
        try {
            const QString reply = co_await services.client->complete(
                configuration->vendor, configuration->key, configuration->model,
                ComposeFix::systemPrompt(), user);
            fixed = LLMClient::stripFences(reply);
            // Thrown inside the try so that an answer with nothing left after stripping is
            // reported like a failed request, instead of emptying the editor.
            if (fixed->isEmpty())
                throw LLMError::emptyResponse();
        } catch (const std::exception& error) {
            failure = LLMClient::friendlyAIError(error, configuration->vendor);
        }
        if (!self)
            co_return;
        self->setAIFixing(false);
        if (failure) {
            editor->setComposeBanner(ComposeBanner{false, *failure});
            co_return;
        }
        // A fix of one file never lands in another one's text.
        if (editor->selectedFile() != file) {
            editor->setComposeBanner(ComposeBanner{false, ComposeAIFix::fileChangedText});
            co_return;
        }
        // Taken just before the text is replaced, not when the request began, so Revert also
        // brings back edits typed while it ran. It overwrites an earlier backup: after two fixes,
        // only the text before the second can be restored.
        self->setBackup(ComposeAIFix::Backup{file, editor->composeText()});
        editor->setComposeText(*fixed);
        editor->setComposeBanner(ComposeBanner{true, ComposeAIFix::appliedText});
        // The applied message stays only until this check answers and sets its own banner.
        editor->part<ComposeEditorState>().runComposeValidate();
    }
};

const QString ComposeAIFix::needsSetupText = QStringLiteral(
    "AI needs setup — open Settings (Ctrl+,) to add your own API key, or sign in to Velmora to use "
    "the included allowance.");
const QString ComposeAIFix::appliedText = QStringLiteral(
    "AI fix applied — review the changes, then Save. Revert restores the previous version.");
const QString ComposeAIFix::revertedText = QStringLiteral("Reverted to the pre-fix version.");
const QString ComposeAIFix::fileChangedText =
    QStringLiteral("AI fix not applied — another compose file was opened while it ran.");

ComposeAIFix::ComposeAIFix(ConfigEditor& editor)
    : QObject(&editor)
    , m_editor(editor)
{
    // canRevert() depends on the selected file as well as on the backup, so a change of selection
    // is passed on as a backup change and listeners ask again.
    connect(&editor, &ConfigEditor::selectedFileChanged, this,
            &ComposeAIFix::composeFixBackupChanged);
}

void ComposeAIFix::setServices(ComposeAIServices services)
{
    m_services = std::move(services);
}

// A backup of a.yml cannot be reverted while b.yml is selected, but it is kept and becomes usable
// again on return to a.yml.
bool ComposeAIFix::canRevert() const
{
    return m_backup && m_backup->file == m_editor.selectedFile();
}

void ComposeAIFix::runAIFix()
{
    if (m_aiFixing)
        return;
    // Raised before the coroutine is called, since that runs at once up to its first wait and may
    // lower the flag itself. The file selected now is handed over for comparison when the answer
    // arrives.
    setAIFixing(true);
    m_editor.setComposeBanner(std::nullopt);
    core::detach(ComposeAIFixTasks::fix(this, m_services, &m_editor.model(), m_editor.bucket(),
                                        m_editor.selectedFile()),
                 "AI compose fix");
}

void ComposeAIFix::revertAIFix()
{
    if (!canRevert())
        return;
    // Copied first, because clearing the backup destroys the stored text. The validation result is
    // dropped below since it described the text being replaced.
    const QString text = m_backup->text;
    setBackup(std::nullopt);
    m_editor.setComposeText(text);
    m_editor.setComposeValidation(std::nullopt);
    m_editor.setComposeBanner(ComposeBanner{true, revertedText});
}

void ComposeAIFix::setAIFixing(bool fixing)
{
    if (m_aiFixing == fixing)
        return;
    m_aiFixing = fixing;
    emit aiFixingChanged();
}

// An equal backup, in both file and text, emits nothing.
void ComposeAIFix::setBackup(std::optional<Backup> backup)
{
    if (m_backup == backup)
        return;
    m_backup = std::move(backup);
    emit composeFixBackupChanged();
}
