/*
 * Acts on the compose editor's text: fills it from a template, has the guest check it, and writes
 * it to the Runner's folder. Text, selection, busy flag and banner stay in ConfigEditor, and
 * outcomes are reported through its banner. Checks and the catalog load run as detached coroutines
 * that drop their result if this object has gone. Applying a template and saving both refuse while
 * the editor holds a file it could not show.
 */
#include "ComposeEditorState.h"

#include "core/AtomicFile.h"
#include "core/Detach.h"
#include "core/Error.h"
#include "core/FileBelow.h"
#include "runners/AppModel.h"

#include <QPointer>
#include <QRegularExpression>

struct ComposeEditorTasks {
    // The text is a copy, so the answer describes what was in the editor when the check began,
    // even if the user has typed since.
    static QCoro::Task<> validate(QPointer<ComposeEditorState> self, AppModel* model,
                                  BucketSummary bucket, QString text, bool ownsBusy)
    {
        const std::optional<ComposeValidation> answer =
            co_await model->validateCompose(bucket, text);
        if (!self)
            co_return;
        ConfigEditor& editor = self->m_editor;
        if (ownsBusy)
            editor.setComposeBusy(false);
        // A missing answer is stored too, which clears the findings of an earlier check, and the
        // banner then says that the service could not be reached.
        editor.setComposeValidation(answer);
        editor.setComposeBanner(ComposeEditorState::validationBanner(answer));
    }

    // The loader is held by value, so replacing it through setTemplateLoader() during a load does
    // not pull it from under the running call.
    static QCoro::Task<> loadTemplates(QPointer<ComposeEditorState> self,
                                       ComposeEditorState::TemplateLoader loader)
    {
        QList<DeployTemplate> loaded = co_await loader();
        if (!self)
            co_return;
        self->m_loadingTemplates = false;
        // A list set by other means during the load wins over the loaded one. An empty result
        // leaves the list empty, so the next loadTemplatesIfNeeded() tries again.
        if (self->m_deployTemplates.isEmpty())
            self->setDeployTemplates(loaded);
    }
};

const QString ComposeEditorState::keptText =
    QStringLiteral("The file is kept as it is; choose Replace File to write a new one over it.");

ComposeEditorState::ComposeEditorState(ConfigEditor& editor)
    : QObject(&editor)
    , m_editor(editor)
{
}

void ComposeEditorState::setTemplateLoader(TemplateLoader loader)
{
    m_templateLoader = std::move(loader);
}

void ComposeEditorState::loadTemplatesIfNeeded()
{
    if (!m_deployTemplates.isEmpty() || m_loadingTemplates || !m_templateLoader)
        return;
    // Set before the coroutine is called, which may complete at once and clear it; setting it
    // afterwards could leave it on and block later loads.
    m_loadingTemplates = true;
    core::detach(ComposeEditorTasks::loadTemplates(this, m_templateLoader), "template catalog");
}

void ComposeEditorState::setDeployTemplates(const QList<DeployTemplate>& templates)
{
    if (m_deployTemplates == templates)
        return;
    m_deployTemplates = templates;
    emit deployTemplatesChanged();
}

void ComposeEditorState::setShowTemplateGallery(bool shown)
{
    if (m_showTemplateGallery == shown)
        return;
    m_showTemplateGallery = shown;
    emit showTemplateGalleryChanged();
}

void ComposeEditorState::setComposeLayoutWidth(double width)
{
    if (m_composeLayoutWidth == width)
        return;
    m_composeLayoutWidth = width;
    emit composeLayoutWidthChanged();
}

void ComposeEditorState::applyTemplate(const DeployTemplate& deployTemplate)
{
    // Save is off for a file the editor does not show: a template loaded there could never be
    // saved, so none is, and the banner says why.
    if (const std::optional<QString>& unreadable = m_editor.composeUnreadable()) {
        m_editor.setComposeBanner(ComposeBanner{false, *unreadable + u' ' + keptText});
        return;
    }
    m_editor.setComposeText(deployTemplate.compose);
    // Earlier findings belong to the text just replaced.
    m_editor.setComposeValidation(std::nullopt);
    QString text = deployTemplate.name + QStringLiteral(" loaded — Save to apply.");
    // With extraPorts 2 the banner goes on with "Needs runtime.extraPorts ≥ 2"; with 0 it ends
    // after "Save to apply."
    if (deployTemplate.extraPorts >= 1) {
        text += u" Needs runtime.extraPorts ≥ " + QString::number(deployTemplate.extraPorts) +
                u" in " + ConfigEditor::configFileName + u'.';
    }
    m_editor.setComposeBanner(ComposeBanner{true, text});
}

void ComposeEditorState::runComposeValidate()
{
    // A check started while a lifecycle action runs (the AI fix's own) leaves the busy flag to
    // that action.
    const bool ownsBusy = !m_editor.composeBusy();
    m_editor.setComposeBusy(true);
    core::detach(ComposeEditorTasks::validate(this, &m_editor.model(), m_editor.bucket(),
                                              m_editor.composeText(), ownsBusy),
                 "compose check");
}

void ComposeEditorState::saveCompose()
{
    const QString name = m_editor.currentComposeFileName();
    // A file the editor could not show is never written over unless the user chose to.
    if (const std::optional<QString>& unreadable = m_editor.composeUnreadable()) {
        m_editor.setComposeBanner(ComposeBanner{false, *unreadable + u' ' + keptText});
        return;
    }
    // Both selections stand for something other than a compose file on disk, so the text is saved
    // under the current compose file name and that name is selected at the end.
    const bool wasPlaceholder = m_editor.selectedFile() == ConfigEditor::newComposePlaceholder ||
                                m_editor.selectedFile() == ConfigEditor::configFileName;
    try {
        // A compose file is one entry of the Runner folder.
        if (m_editor.runnerFolder().isEmpty() || name.contains(u'/') || name == u"." ||
            name == u"..")
            throw core::FileError(m_editor.runnerFolder(),
                                  QStringLiteral("This Runner has no folder to save into."));
        // The path is given relative to the data directory: id b1 and name compose.yml give
        // buckets/b1/compose.yml.
        core::writeFileAtomicallyBelow(
            m_editor.dataDir(), QStringLiteral("buckets/") + m_editor.bucket().id + u'/' + name,
            m_editor.composeText().toUtf8());
    } catch (const core::Error& error) {
        m_editor.setComposeBanner(ComposeBanner{false, u"Save failed: " + error.description()});
        return;
    }
    // Reached only after a successful write, so a failed save leaves the text marked as it was.
    m_editor.markComposeSaved();
    m_editor.setComposeBanner(ComposeBanner{true, u"Saved " + name + u'.'});
    m_editor.refreshComposeFiles();
    if (wasPlaceholder)
        m_editor.setSelectedFile(name);
}

void ComposeEditorState::selectComposeFile(const QString& file)
{
    // Choosing the current file again does nothing, so unsaved edits are not replaced by a reload.
    if (file == m_editor.selectedFile())
        return;
    m_editor.setSelectedFile(file);
    // The selection is set before loading because loadCompose() is not told which file to read.
    // The config file is not compose text, so it is only selected.
    if (file != ConfigEditor::configFileName)
        m_editor.loadCompose();
}

// Tells three cases apart: no answer, valid and invalid. Only errors are counted, not warnings:
// one gives "1 error", two give "2 errors".
ComposeBanner
ComposeEditorState::validationBanner(const std::optional<ComposeValidation>& validation)
{
    if (!validation)
        return {false, QStringLiteral("Validation failed: Ostrel service unreachable.")};
    if (validation->valid)
        return {true, QStringLiteral("Valid.")};
    const qsizetype count = validation->errors.size();
    return {false, QString::number(count) + QStringLiteral(" error") +
                       (count == 1 ? QString() : QStringLiteral("s")) +
                       QStringLiteral(" — details below the editor.")};
}

QString ComposeEditorState::validSummary(const ComposeValidation& validation)
{
    QString text = u"Valid — services: " + validation.services.join(QStringLiteral(", "));
    if (!validation.velmoraVars.isEmpty())
        text += u" · uses " + validation.velmoraVars.join(QStringLiteral(", "));
    return text;
}

std::optional<int> ComposeEditorState::findingLine(const QString& finding)
{
    // The word boundaries keep "deadline 7" from matching. Seven digits at most always fit an int,
    // and a longer number does not match at all, rather than being cut short.
    static const QRegularExpression pattern(QStringLiteral("\\bline (\\d{1,7})\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(finding);
    if (!match.hasMatch())
        return std::nullopt;
    const int line = match.captured(1).toInt();
    if (line < 1)
        return std::nullopt;
    return line;
}
