#pragma once

#include "guest-api/CheckRecords.h"
#include "runner-detail/ConfigEditor.h"
#include "templates/DeployTemplate.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The compose editor's own state and actions on the text of a docker Runner's compose file:
// the template catalog, the guest's check of the text and saving it into the Runner folder.
// The file list, the selection and the text itself are the editor's (ConfigEditor).
//
// An editor part (ConfigEditor::part): it lives as long as the editor; a check still running
// when the editor goes is dropped.
class ComposeEditorState final : public QObject {
    Q_OBJECT
public:
    using TemplateLoader = std::function<QCoro::Task<QList<DeployTemplate>>()>;

    // What the editor says below a compose file it does not show.
    static const QString keptText;

    explicit ComposeEditorState(ConfigEditor& editor);

    // Loads the template catalog (DeployTemplateCatalog::load in the application); without one
    // Templates stays disabled.
    void setTemplateLoader(TemplateLoader loader);
    // Loads the catalog when the list is empty and no load runs; each time the editor's button
    // row comes on screen.
    void loadTemplatesIfNeeded();

    const QList<DeployTemplate>& deployTemplates() const { return m_deployTemplates; }
    void setDeployTemplates(const QList<DeployTemplate>& templates);
    bool showTemplateGallery() const { return m_showTemplateGallery; }
    void setShowTemplateGallery(bool shown);
    // The compose panel's measured width; 1000 until measured, so it starts side by side.
    double composeLayoutWidth() const { return m_composeLayoutWidth; }
    void setComposeLayoutWidth(double width);
    static constexpr double wideLayoutWidth = 620;
    bool isWideLayout() const { return m_composeLayoutWidth >= wideLayoutWidth; }

    // Puts a template's compose text into the editor (nothing is written until Save).
    void applyTemplate(const DeployTemplate& deployTemplate);
    // Asks the guest to check the editor's text; the findings and the banner follow its answer.
    void runComposeValidate();
    // Writes the editor's text to the selected compose file in the Runner folder, atomically;
    // refuses, and says so in the banner, while the file is one the editor could not show.
    void saveCompose();
    // Selects another compose file and loads it (the view asks first when edits would go).
    void selectComposeFile(const QString& file);

    // The banner of a check's answer.
    static ComposeBanner validationBanner(const std::optional<ComposeValidation>& validation);
    // "Valid — services: a, b" and, with product variables, " · uses X, Y".
    static QString validSummary(const ComposeValidation& validation);
    // The line a finding names ("line 7: …"), counted from 1; none when it names none.
    static std::optional<int> findingLine(const QString& finding);

signals:
    void deployTemplatesChanged();
    void showTemplateGalleryChanged();
    void composeLayoutWidthChanged();

private:
    friend struct ComposeEditorTasks;

    ConfigEditor& m_editor;
    TemplateLoader m_templateLoader;
    bool m_loadingTemplates = false;
    QList<DeployTemplate> m_deployTemplates;
    bool m_showTemplateGallery = false;
    double m_composeLayoutWidth = 1000;
};
