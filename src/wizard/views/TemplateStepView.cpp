#include "WizardSteps.h"

#include "TemplateInstallViews.h"

#include "library/views/AppLibraryView.h"
#include "wizard/NewRunnerWizard.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The banner's text for the Docker runtime status; none while nothing is to be said.
std::optional<QString> dockerBannerText(const std::optional<DockerRuntimeStatus>& status)
{
    if (!status || status->installed)
        return std::nullopt;
    if (status->state == u"failed")
        return QStringLiteral("Docker runtime install failed \u2014 ") +
               status->error.value_or(QStringLiteral("see Logs for details."));
    return QStringLiteral("Installing the Docker runtime (one-time) \u2014 Docker apps can run "
                          "the moment it finishes.");
}

} // namespace

TemplateStepView::TemplateStepView(NewRunnerWizard& wizard, LibraryContext library,
                                   QWidget* parent)
    : QWidget(parent)
    , m_wizard(wizard)
    , m_library(std::move(library))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_catalog = new QWidget(this);
    auto* catalogColumn = new QVBoxLayout(m_catalog);
    catalogColumn->setContentsMargins(20, 12, 20, 12);
    catalogColumn->setSpacing(10);
    auto* banner = new QHBoxLayout;
    banner->setSpacing(10);
    m_docker = new QLabel(m_catalog);
    m_docker->setTextFormat(Qt::PlainText);
    m_docker->setObjectName(QStringLiteral("docker-runtime-banner"));
    m_docker->setWordWrap(true);
    m_retry = new QPushButton(QStringLiteral("Retry"), m_catalog);
    m_retry->setObjectName(QStringLiteral("docker-runtime-retry"));
    banner->addWidget(m_docker, 1);
    banner->addWidget(m_retry);
    // The banner keeps its room while hidden: the library under it never moves when it comes
    // or goes (a click would land on another row).
    for (QWidget* part : {static_cast<QWidget*>(m_docker), static_cast<QWidget*>(m_retry)}) {
        QSizePolicy policy = part->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        part->setSizePolicy(policy);
    }
    catalogColumn->addLayout(banner);
    // Until a template install is wired in, Run only shows the chosen template: say so here
    // rather than promise an install.
    m_unavailable = new QLabel(QStringLiteral("Installing a template is not available yet \u2014 "
                                              "browse the library and open a template to see "
                                              "what it would run."),
                               m_catalog);
    m_unavailable->setObjectName(QStringLiteral("template-install-unavailable"));
    m_unavailable->setTextFormat(Qt::PlainText);
    m_unavailable->setWordWrap(true);
    m_unavailable->setVisible(!wizard.templateInstallAvailable());
    catalogColumn->addWidget(m_unavailable);
    m_libraryColumn = catalogColumn;
    column->addWidget(m_catalog, 1);

    m_options = new TemplateOptionsView(wizard, m_library.services.logos);
    m_optionsArea = new QScrollArea(this);
    m_optionsArea->setFrameShape(QFrame::NoFrame);
    m_optionsArea->setWidgetResizable(true);
    m_optionsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_optionsArea->setWidget(m_options);
    column->addWidget(m_optionsArea, 1);
    m_progress = new TemplateProgressView(wizard, m_library.services.logos, this);
    column->addWidget(m_progress, 1);
    m_failure = new TemplateFailureView(wizard, m_library.services.logos, this);
    column->addWidget(m_failure, 1);
    m_finished = new TemplateFinishedView(wizard, m_library.services.logos, this);
    column->addWidget(m_finished, 1);

    connect(m_retry, &QPushButton::clicked, &wizard, &NewRunnerWizard::retryDockerRuntime);
    refresh();
}

void TemplateStepView::refresh()
{
    const std::optional<QString> banner = dockerBannerText(m_wizard.dockerRuntime());
    m_docker->setVisible(banner.has_value());
    m_docker->setText(banner.value_or(QString()));
    m_retry->setVisible(m_wizard.dockerRuntime() && !m_wizard.dockerRuntime()->installed &&
                        m_wizard.dockerRuntime()->state == u"failed");

    const QList<DeployTemplate>& templates = m_wizard.templates();
    if (!m_browser && m_wizard.step() == NewRunnerWizard::Step::templateStep) {
        // The width class is chosen once, from the sheet's width on this step.
        const double width = m_wizard.sheetSize(std::nullopt).width();
        m_browser = new AppLibraryView(templates, m_library.allocatedMemoryGB(), width, true,
                                       m_library.services, m_catalog);
        m_browser->setObjectName(QStringLiteral("template-library"));
        m_libraryColumn->addWidget(m_browser, 1);
        connect(m_browser, &AppLibraryView::runRequested, &m_wizard,
                &NewRunnerWizard::beginTemplateInstall);
        m_shownTemplates = templates;
    } else if (m_browser && templates != m_shownTemplates) {
        m_browser->setTemplates(templates);
        m_shownTemplates = templates;
    }
    // The options page may have raised the memory: the catalog shows what fits now.
    if (m_browser)
        m_browser->setAllocatedMemoryGB(m_library.allocatedMemoryGB());

    // One face at a time: the catalog, the progress while creating, the failure while an
    // error stands, else the options of the chosen template.
    const std::optional<DeployTemplate>& chosen = m_wizard.installingTemplate();
    const bool finished = chosen && m_wizard.finishedNotice().has_value();
    const bool progress = chosen && !finished && m_wizard.creating();
    const bool failure = chosen && !finished && !progress && m_wizard.error().has_value();
    const bool options = chosen && !finished && !progress && !failure;
    m_catalog->setVisible(!chosen);
    m_progress->setVisible(progress);
    m_failure->setVisible(failure);
    m_finished->setVisible(finished);
    m_optionsArea->setVisible(options);
    if (progress)
        m_progress->refresh();
    if (failure)
        m_failure->refresh();
    if (finished)
        m_finished->refresh();
    if (options) {
        m_options->showTemplate(*chosen);
        m_options->refresh();
    }
}
