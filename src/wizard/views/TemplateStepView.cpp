#include "WizardSteps.h"

#include "app/views/SymbolView.h"
#include "wizard/NewRunnerWizard.h"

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

TemplateStepView::TemplateStepView(NewRunnerWizard& wizard, QWidget* parent)
    : QWidget(parent)
    , m_wizard(wizard)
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
    m_docker->setObjectName(QStringLiteral("docker-runtime-banner"));
    m_docker->setWordWrap(true);
    m_retry = new QPushButton(QStringLiteral("Retry"), m_catalog);
    m_retry->setObjectName(QStringLiteral("docker-runtime-retry"));
    banner->addWidget(m_docker, 1);
    banner->addWidget(m_retry);
    catalogColumn->addLayout(banner);
    auto* scroll = new QScrollArea(m_catalog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    m_catalogList = new QVBoxLayout(list);
    m_catalogList->setContentsMargins(0, 0, 0, 0);
    m_catalogList->setSpacing(6);
    scroll->setWidget(list);
    catalogColumn->addWidget(scroll, 1);
    column->addWidget(m_catalog, 1);

    m_chosen = new QWidget(this);
    m_chosen->setObjectName(QStringLiteral("template-chosen"));
    auto* chosenColumn = new QVBoxLayout(m_chosen);
    chosenColumn->setContentsMargins(20, 20, 20, 20);
    chosenColumn->setSpacing(12);
    m_chosenTitle = new QLabel(m_chosen);
    QFont titleFont = m_chosenTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    m_chosenTitle->setFont(titleFont);
    chosenColumn->addWidget(m_chosenTitle);
    m_chosenText = new QLabel(m_chosen);
    m_chosenText->setWordWrap(true);
    chosenColumn->addWidget(m_chosenText);
    auto* toCatalog = new QPushButton(QStringLiteral("\u2190 All templates"), m_chosen);
    toCatalog->setObjectName(QStringLiteral("template-back-to-catalog"));
    chosenColumn->addWidget(toCatalog, 0, Qt::AlignLeft);
    chosenColumn->addStretch();
    column->addWidget(m_chosen, 1);

    connect(m_retry, &QPushButton::clicked, &wizard, &NewRunnerWizard::retryDockerRuntime);
    connect(toCatalog, &QPushButton::clicked, &wizard, &NewRunnerWizard::leaveTemplate);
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
    if (m_shownTemplates != templates.size()) {
        m_shownTemplates = int(templates.size());
        while (QLayoutItem* item = m_catalogList->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const DeployTemplate& entry : templates) {
            auto* row = new QFrame;
            row->setObjectName(u"template-" + entry.id);
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(8, 6, 8, 6);
            auto* texts = new QVBoxLayout;
            auto* name = new QLabel(entry.name, row);
            QFont bold = name->font();
            bold.setBold(true);
            name->setFont(bold);
            texts->addWidget(name);
            if (entry.tagline) {
                auto* tagline = new QLabel(*entry.tagline, row);
                tagline->setForegroundRole(QPalette::PlaceholderText);
                texts->addWidget(tagline);
            }
            rowLayout->addLayout(texts, 1);
            auto* run = new QPushButton(QStringLiteral("Run"), row);
            run->setObjectName(QStringLiteral("template-run"));
            connect(run, &QPushButton::clicked, &m_wizard,
                    [this, entry] { m_wizard.chooseTemplate(entry); });
            rowLayout->addWidget(run);
            m_catalogList->addWidget(row);
        }
        m_catalogList->addStretch();
    }

    const std::optional<DeployTemplate>& chosen = m_wizard.installingTemplate();
    m_catalog->setVisible(!chosen);
    m_chosen->setVisible(chosen.has_value());
    if (chosen) {
        m_chosenTitle->setText(chosen->name);
        m_chosenText->setText(chosen->description.value_or(chosen->tagline.value_or(QString())));
    }
}
