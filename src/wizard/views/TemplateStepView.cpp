#include "WizardSteps.h"

#include "widgets/LazyRowList.h"
#include "widgets/SymbolView.h"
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

// One template of the catalog: its name, its tagline and its Run button. A row is bound to
// one template after another as the list scrolls.
class TemplateRow final : public QFrame {
public:
    explicit TemplateRow(QWidget* parent)
        : QFrame(parent)
    {
        auto* rowLayout = new QHBoxLayout(this);
        rowLayout->setContentsMargins(8, 6, 8, 6);
        auto* texts = new QVBoxLayout;
        m_name = new QLabel(this);
        m_name->setTextFormat(Qt::PlainText);
        QFont bold = m_name->font();
        bold.setBold(true);
        m_name->setFont(bold);
        texts->addWidget(m_name);
        m_tagline = new QLabel(this);
        m_tagline->setTextFormat(Qt::PlainText);
        m_tagline->setForegroundRole(QPalette::PlaceholderText);
        // Every row is as tall as one with a tagline, so that the list can place rows of one
        // height; a template without one leaves the line empty.
        m_tagline->setMinimumHeight(m_tagline->fontMetrics().height());
        texts->addWidget(m_tagline);
        rowLayout->addLayout(texts, 1);
        m_run = new QPushButton(QStringLiteral("Run"), this);
        m_run->setObjectName(QStringLiteral("template-run"));
        rowLayout->addWidget(m_run);
    }

    QPushButton* run() const { return m_run; }
    int index() const { return m_index; }

    void bind(const DeployTemplate& entry, int index)
    {
        m_index = index;
        setObjectName(u"template-" + entry.id);
        m_name->setText(entry.name);
        m_tagline->setText(entry.tagline.value_or(QString()));
    }

private:
    QLabel* m_name = nullptr;
    QLabel* m_tagline = nullptr;
    QPushButton* m_run = nullptr;
    int m_index = -1;
};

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
    m_docker->setTextFormat(Qt::PlainText);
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
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    m_catalogList = new LazyRowList(
        [this](int index, QWidget* host) -> QWidget* {
            auto* row = new TemplateRow(host);
            row->bind(m_wizard.templates().at(index), index);
            connect(row->run(), &QPushButton::clicked, &m_wizard, [this, row] {
                const QList<DeployTemplate>& templates = m_wizard.templates();
                if (row->index() >= 0 && row->index() < templates.size())
                    m_wizard.chooseTemplate(templates.at(row->index()));
            });
            return row;
        },
        [this](QWidget* row, int index) {
            static_cast<TemplateRow*>(row)->bind(m_wizard.templates().at(index), index);
        },
        list);
    m_catalogList->setObjectName(QStringLiteral("template-list"));
    m_catalogList->setSpacing(6);
    m_catalogList->setScrollArea(scroll);
    listColumn->addWidget(m_catalogList);
    listColumn->addStretch();
    scroll->setWidget(list);
    catalogColumn->addWidget(scroll, 1);
    column->addWidget(m_catalog, 1);

    m_chosen = new QWidget(this);
    m_chosen->setObjectName(QStringLiteral("template-chosen"));
    auto* chosenColumn = new QVBoxLayout(m_chosen);
    chosenColumn->setContentsMargins(20, 20, 20, 20);
    chosenColumn->setSpacing(12);
    m_chosenTitle = new QLabel(m_chosen);
    m_chosenTitle->setTextFormat(Qt::PlainText);
    QFont titleFont = m_chosenTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    m_chosenTitle->setFont(titleFont);
    chosenColumn->addWidget(m_chosenTitle);
    m_chosenText = new QLabel(m_chosen);
    m_chosenText->setTextFormat(Qt::PlainText);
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
    // The catalog loads once per sheet: a new count is a new catalog.
    if (m_catalogList->count() != templates.size())
        m_catalogList->setCount(int(templates.size()));

    const std::optional<DeployTemplate>& chosen = m_wizard.installingTemplate();
    m_catalog->setVisible(!chosen);
    m_chosen->setVisible(chosen.has_value());
    if (chosen) {
        m_chosenTitle->setText(chosen->name);
        m_chosenText->setText(chosen->description.value_or(chosen->tagline.value_or(QString())));
    }
}
