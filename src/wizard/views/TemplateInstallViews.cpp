#include "TemplateInstallViews.h"

#include "WizardSteps.h"

#include "hosting/MemorySettings.h"
#include "templates/TemplateDeploy.h"
#include "templates/views/TemplateLogo.h"
#include "widgets/SymbolView.h"
#include "wizard/NewRunnerWizard.h"
#include "wizard/WizardText.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QColor kOrange(0xff, 0x95, 0x00);
const QColor kGreen(0x28, 0xa7, 0x45);
const QColor kRed(0xd7, 0x00, 0x15);

// A wrapping label that keeps the height its text needs at its width: layouts inside a scroll
// area do not ask a label for its height at a given width.
class FittedLabel final : public QLabel {
public:
    using QLabel::QLabel;

    void fit()
    {
        const int needed = heightForWidth(width());
        if (needed > 0 && needed != minimumHeight())
            setMinimumHeight(needed);
    }

    // Every wrapping label below `root`, after texts changed.
    static void fitAll(QWidget* root)
    {
        // No meta-object of its own, so found through the labels.
        for (QLabel* shown : root->findChildren<QLabel*>()) {
            if (auto* fitted = dynamic_cast<FittedLabel*>(shown))
                fitted->fit();
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        fit();
    }
};

QLabel* label(const QString& text, QWidget* parent, qreal scale = 1.0, bool secondary = false)
{
    auto* shown = new FittedLabel(text, parent);
    shown->setTextFormat(Qt::PlainText); // template texts come from the catalog
    shown->setWordWrap(true);
    if (scale != 1.0) {
        QFont font = shown->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        shown->setFont(font);
    }
    if (secondary)
        shown->setForegroundRole(QPalette::PlaceholderText);
    return shown;
}

void setColor(QLabel* shown, const std::optional<QColor>& color)
{
    shown->setStyleSheet(color ? QStringLiteral("color: %1;").arg(color->name())
                               : QString());
    shown->setForegroundRole(color ? QPalette::WindowText : QPalette::PlaceholderText);
}

QProgressBar* spinner(QWidget* parent, int width)
{
    auto* busy = new QProgressBar(parent);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(width);
    return busy;
}

QLabel* title(QWidget* parent)
{
    QLabel* shown = label(QString(), parent);
    QFont font = shown->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    shown->setFont(font);
    shown->setAlignment(Qt::AlignCenter);
    return shown;
}

const QString kHostGateway = QStringLiteral("VELMORA_HOST_GATEWAY");

} // namespace

namespace templateoptions {

int templateFloorGB(const DeployTemplate& deployTemplate)
{
    if (!deployTemplate.minMemoryMB)
        return hosting::MemorySettings::minGB;
    const qint64 gb = (*deployTemplate.minMemoryMB + 1023) / 1024;
    return int(std::max<qint64>(gb, hosting::MemorySettings::minGB));
}

QString requirementText(qint64 minMemoryMB)
{
    if (minMemoryMB % 1024 == 0)
        return QString::number(minMemoryMB / 1024);
    return QString::asprintf("%.1f", double(minMemoryMB) / 1024.0);
}

bool isDatabaseTemplate(const DeployTemplate& deployTemplate)
{
    static const QStringList databases{QStringLiteral("mysql"), QStringLiteral("mongo"),
                                       QStringLiteral("postgres"), QStringLiteral("redis"),
                                       QStringLiteral("mariadb")};
    return databases.contains(deployTemplate.id.toLower());
}

} // namespace templateoptions

// The model-server row

HostServiceRow::HostServiceRow(NewRunnerWizard& wizard, QWidget* parent)
    : QWidget(parent)
    , m_wizard(wizard)
{
    setObjectName(QStringLiteral("host-service-row"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 10);
    row->setSpacing(8);
    m_spinner = spinner(this, 40);
    row->addWidget(m_spinner, 0, Qt::AlignTop);
    m_symbol = new SymbolView(QStringLiteral("checkmark.circle.fill"), kGreen, 14, this);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    m_message = label(QString(), this, 0.9);
    m_message->setObjectName(QStringLiteral("host-service-message"));
    column->addWidget(m_message);
    m_actions = new QWidget(this);
    auto* actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(6);
    // One line that scrolls rather than wraps; Copy takes the whole command.
    m_command = new QLineEdit(m_actions);
    m_command->setObjectName(QStringLiteral("host-service-command"));
    m_command->setReadOnly(true);
    m_command->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_command->setStyleSheet(QStringLiteral("background: rgba(128,128,128,0.18); "
                                            "border: none; border-radius: 5px; "
                                            "padding: 2px 6px;"));
    actions->addWidget(m_command, 1);
    m_copy = new QToolButton(m_actions);
    m_copy->setObjectName(QStringLiteral("host-service-copy"));
    m_copy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_copy->setText(QStringLiteral("Copy"));
    m_copy->setIcon(SymbolView::icon(QStringLiteral("doc.on.doc"), palette().text().color()));
    actions->addWidget(m_copy);
    auto* again = new QToolButton(m_actions);
    again->setObjectName(QStringLiteral("host-service-check-again"));
    again->setIcon(SymbolView::icon(QStringLiteral("arrow.clockwise"), palette().text().color()));
    again->setToolTip(QStringLiteral("Check again"));
    again->setAccessibleName(QStringLiteral("Check again"));
    actions->addWidget(again);
    actions->addStretch();
    column->addWidget(m_actions);
    row->addLayout(column, 1);

    connect(m_copy, &QToolButton::clicked, this, [this] {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(m_command->text());
    });
    connect(again, &QToolButton::clicked, &wizard, &NewRunnerWizard::checkHostServiceAgain);
    refresh();
}

void HostServiceRow::refresh()
{
    const std::optional<HostOllama::Status>& status = m_wizard.hostServiceStatus();
    m_spinner->setVisible(!status);
    m_symbol->setVisible(status.has_value());
    if (!status) {
        m_message->setText(QStringLiteral("Checking Ollama on this computer\u2026"));
        m_message->setForegroundRole(QPalette::PlaceholderText);
        m_actions->setVisible(false);
        FittedLabel::fitAll(this);
        return;
    }
    const bool reachable = *status == HostOllama::Status::reachable;
    const HostOllama::Guidance guidance = HostOllama::guidance(
        *status, m_wizard.ollamaInstalled(), m_wizard.hostListeningAddress());
    m_symbol->setSymbol(reachable ? QStringLiteral("checkmark.circle.fill")
                                  : QStringLiteral("exclamationmark.triangle.fill"),
                        reachable ? kGreen : kOrange);
    m_message->setText(guidance.message);
    m_message->setForegroundRole(reachable ? QPalette::PlaceholderText : QPalette::WindowText);
    m_actions->setVisible(!reachable);
    m_command->setVisible(guidance.command.has_value());
    m_copy->setVisible(guidance.command.has_value());
    m_command->setText(guidance.command.value_or(QString()));
    m_command->setCursorPosition(0);
    FittedLabel::fitAll(this);
}

// The install options

TemplateOptionsView::TemplateOptionsView(NewRunnerWizard& wizard, LogoCache* logos,
                                         QWidget* parent)
    : QWidget(parent)
    , m_wizard(wizard)
    , m_logos(logos)
{
    setObjectName(QStringLiteral("template-options"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
}

void TemplateOptionsView::showTemplate(const DeployTemplate& chosen)
{
    if (m_shown == chosen)
        return;
    m_shown = chosen;
    rebuild();
}

void TemplateOptionsView::rebuild()
{
    delete m_page;
    m_fields.clear();
    m_memorySymbol = nullptr;
    m_memoryLine = nullptr;
    m_sliderRow = nullptr;
    m_slider = nullptr;
    m_sliderValue = nullptr;
    m_memoryWarning = nullptr;
    m_runningNote = nullptr;
    m_page = new QWidget(this);
    m_column->addWidget(m_page, 0, Qt::AlignHCenter);
    m_page->setMaximumWidth(520);
    m_page->setMinimumWidth(440);
    const DeployTemplate& chosen = *m_shown;
    auto* page = new QVBoxLayout(m_page);
    page->setContentsMargins(24, 24, 24, 24);
    page->setSpacing(16);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(4, 0, 4, 0);
    header->setSpacing(14);
    header->addWidget(new TemplateLogo(chosen, 52, 12, m_logos, m_page), 0, Qt::AlignTop);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(3);
    QLabel* ready =
        label(QStringLiteral("Your ") + chosen.name + QStringLiteral(" will be ready in a few "
                                                                     "seconds"),
              m_page);
    QFont bold = ready->font();
    bold.setBold(true);
    ready->setFont(bold);
    heading->addWidget(ready);
    if (chosen.tagline)
        heading->addWidget(label(*chosen.tagline, m_page, 0.95, true));
    header->addLayout(heading, 1);
    page->addLayout(header);

    // Name.
    auto* nameColumn = new QVBoxLayout;
    nameColumn->setSpacing(5);
    nameColumn->addWidget(label(QStringLiteral("Runner name"), m_page, 0.9, true));
    m_name = new QLineEdit(m_page);
    m_name->setObjectName(QStringLiteral("template-options-name"));
    m_name->setPlaceholderText(QStringLiteral("my-app"));
    nameColumn->addWidget(m_name);
    page->addLayout(nameColumn);
    connect(m_name, &QLineEdit::textEdited, &m_wizard, &NewRunnerWizard::setName);

    // Memory.
    if (chosen.minMemoryMB) {
        auto* memory = new QVBoxLayout;
        memory->setSpacing(6);
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        m_memorySymbol = new SymbolView(QStringLiteral("checkmark.circle.fill"), kGreen, 14, m_page);
        line->addWidget(m_memorySymbol);
        m_memoryLine = label(QString(), m_page, 0.95);
        m_memoryLine->setObjectName(QStringLiteral("template-options-memory"));
        line->addWidget(m_memoryLine, 1);
        memory->addLayout(line);
        m_sliderRow = new QWidget(m_page);
        auto* sliderRow = new QHBoxLayout(m_sliderRow);
        sliderRow->setContentsMargins(0, 0, 0, 0);
        sliderRow->setSpacing(10);
        sliderRow->addWidget(
            label(QString::number(hosting::MemorySettings::minGB), m_sliderRow, 0.8, true));
        m_slider = new QSlider(Qt::Horizontal, m_sliderRow);
        m_slider->setObjectName(QStringLiteral("template-options-memory-slider"));
        m_slider->setSingleStep(hosting::MemorySettings::stepGB);
        m_slider->setPageStep(hosting::MemorySettings::stepGB);
        sliderRow->addWidget(m_slider, 1);
        sliderRow->addWidget(label(QString::number(m_wizard.capacityGB()) + QStringLiteral(" GB"),
                                   m_sliderRow, 0.8, true));
        m_sliderValue = label(QString(), m_sliderRow, 0.9);
        m_sliderValue->setMinimumWidth(50);
        m_sliderValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        sliderRow->addWidget(m_sliderValue);
        memory->addWidget(m_sliderRow);
        m_memoryWarning = label(QString(), m_page, 0.85);
        m_memoryWarning->setObjectName(QStringLiteral("template-options-memory-warning"));
        memory->addWidget(m_memoryWarning);
        m_runningNote = label(QString(), m_page, 0.85);
        m_runningNote->setObjectName(QStringLiteral("template-options-running-memory"));
        setColor(m_runningNote, kOrange);
        memory->addWidget(m_runningNote);
        page->addLayout(memory);
        const int floor = templateoptions::templateFloorGB(chosen);
        connect(m_slider, &QSlider::valueChanged, this, [this, floor](int value) {
            // Steps of 2 counted from the slider's lower end.
            const int step = hosting::MemorySettings::stepGB;
            const int snapped = floor + int(std::lround(double(value - floor) / step)) * step;
            m_wizard.setAllocatedMemoryGB(std::min(snapped, m_slider->maximum()));
        });
    }

    // Consent to reach a service on this computer, and the model server.
    if (const std::optional<QString> consent =
            TemplateDeploy::hostServiceConsentLine(chosen.hostServices)) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(new SymbolView(QStringLiteral("lock.open"),
                                       palette().placeholderText().color(), 12, m_page),
                        0, Qt::AlignTop);
        line->addWidget(label(*consent, m_page, 0.9, true), 1);
        page->addLayout(line);
    }
    m_hostRow = nullptr;
    if (chosen.compose.contains(kHostGateway)) {
        m_hostRow = new HostServiceRow(m_wizard, m_page);
        page->addWidget(m_hostRow);
    }

    m_mail = new RunnerMailOptionView(m_wizard, true, m_page);
    page->addWidget(m_mail);

    // Request fields.
    if (chosen.requestFields && !chosen.requestFields->isEmpty()) {
        auto* fields = new QVBoxLayout;
        fields->setSpacing(8);
        QLabel* configuration = label(QStringLiteral("Configuration"), m_page);
        configuration->setFont(bold);
        fields->addWidget(configuration);
        for (const TemplateRequestField& field : *chosen.requestFields) {
            auto* one = new QVBoxLayout;
            one->setSpacing(3);
            one->addWidget(label(field.label, m_page, 0.9, true));
            auto* input = new QLineEdit(m_page);
            input->setObjectName(QStringLiteral("template-field-") + field.key);
            input->setProperty("fieldKey", field.key);
            input->setProperty("fieldDefault", field.defaultValue.value_or(QString()));
            if (field.type == u"password")
                input->setEchoMode(QLineEdit::Password);
            input->setPlaceholderText(field.defaultValue.value_or(QString()));
            const QString key = field.key;
            connect(input, &QLineEdit::textEdited, &m_wizard,
                    [this, key](const QString& text) { m_wizard.setFieldValue(key, text); });
            one->addWidget(input);
            fields->addLayout(one);
            m_fields.append(input);
        }
        page->addLayout(fields);
    }

    // Native ports.
    m_expose = nullptr;
    const bool database = templateoptions::isDatabaseTemplate(chosen);
    if (chosen.externalPorts && !chosen.externalPorts->isEmpty()) {
        auto* ports = new QVBoxLayout;
        ports->setSpacing(5);
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(new SymbolView(QStringLiteral("checkmark.circle"),
                                       palette().placeholderText().color(), 12, m_page));
        line->addWidget(label(QStringLiteral("Public native port included"), m_page, 0.9, true), 1);
        ports->addLayout(line);
        QLabel* note = label(
            database ? QStringLiteral("This template needs direct client access to work \u2014 "
                                      "reserved automatically. \u26a0\ufe0f Use a strong password.")
                     : QStringLiteral("This template needs a raw connection to work \u2014 "
                                      "reserved automatically."),
            m_page, 0.9);
        setColor(note, kOrange);
        ports->addWidget(note);
        page->addLayout(ports);
    } else if (chosen.extraPorts >= 1) {
        auto* ports = new QVBoxLayout;
        ports->setSpacing(5);
        m_expose = new QCheckBox(QStringLiteral("Expose native port to internet"), m_page);
        m_expose->setObjectName(QStringLiteral("template-options-expose"));
        ports->addWidget(m_expose);
        QLabel* note = label(
            database ? QStringLiteral("Allows direct client connections. \u26a0\ufe0f Use a strong "
                                      "password \u2014 this port is accessible from anywhere.")
                     : QStringLiteral("Allows raw TCP connections to this Runner. Only enable if "
                                      "the service needs it."),
            m_page, 0.9);
        setColor(note, kOrange);
        ports->addWidget(note);
        page->addLayout(ports);
        connect(m_expose, &QCheckBox::toggled, &m_wizard, &NewRunnerWizard::setExposeExtraPorts);
    }

    page->addStretch();

    // Actions.
    auto* actions = new QVBoxLayout;
    actions->setSpacing(10);
    m_go = new QPushButton(m_page);
    m_go->setObjectName(QStringLiteral("template-options-go"));
    m_go->setAccessibleName(QStringLiteral("Now go!"));
    m_go->setMinimumWidth(180);
    m_go->setMaximumWidth(260);
    QFont large = m_go->font();
    large.setPointSizeF(large.pointSizeF() * 1.1);
    large.setBold(true);
    m_go->setFont(large);
    actions->addWidget(m_go, 0, Qt::AlignHCenter);
    m_refusal = label(QString(), m_page, 0.9);
    m_refusal->setObjectName(QStringLiteral("template-options-refusal"));
    m_refusal->setAlignment(Qt::AlignCenter);
    setColor(m_refusal, kOrange);
    actions->addWidget(m_refusal);
    auto* back = new QPushButton(QStringLiteral("\u2190 Back to catalog"), m_page);
    back->setObjectName(QStringLiteral("template-options-back"));
    back->setFlat(true);
    actions->addWidget(back, 0, Qt::AlignHCenter);
    page->addLayout(actions);
    connect(m_go, &QPushButton::clicked, &m_wizard, &NewRunnerWizard::confirmTemplateInstall);
    connect(m_name, &QLineEdit::returnPressed, m_go, [this] {
        if (m_go->isEnabled())
            m_go->click();
    });
    connect(back, &QPushButton::clicked, &m_wizard, &NewRunnerWizard::backToCatalog);
    // A widget added to a shown layout would otherwise appear only at the next event loop pass.
    m_page->show();
    refresh();
}

void TemplateOptionsView::refresh()
{
    if (!m_shown || !m_page)
        return;
    const DeployTemplate& chosen = *m_shown;
    if (m_name->text() != m_wizard.name())
        m_name->setText(m_wizard.name());
    const int allocated = m_wizard.allocatedMemoryGB();
    const bool shortBySetting =
        chosen.minMemoryMB && qint64(allocated) * 1024 < *chosen.minMemoryMB;
    if (m_memoryLine) {
        const QString need = templateoptions::requirementText(*chosen.minMemoryMB);
        m_memorySymbol->setSymbol(shortBySetting ? QStringLiteral("exclamationmark.triangle.fill")
                                                 : QStringLiteral("checkmark.circle.fill"),
                                  shortBySetting ? kOrange : kGreen);
        m_memoryLine->setText(
            shortBySetting
                ? QStringLiteral("Needs ") + need + QStringLiteral(" GB \u2014 Ostrel only has ") +
                      QString::number(allocated) + QStringLiteral(" GB")
                : QStringLiteral("Requires ") + need +
                      QStringLiteral(" GB \u2014 Ostrel allocates ") + QString::number(allocated) +
                      QStringLiteral(" GB"));
        const int floor = templateoptions::templateFloorGB(chosen);
        const int capacity = m_wizard.capacityGB();
        // Where this computer cannot give the template enough, no slider offers values that
        // hosting would cut back at its next start.
        const bool fits = capacity >= floor;
        m_sliderRow->setVisible(fits && (shortBySetting || allocated < floor));
        if (fits) {
            const QSignalBlocker blocker(m_slider);
            m_slider->setRange(floor, capacity);
            m_slider->setValue(std::clamp(allocated, floor, capacity));
        }
        m_sliderValue->setText(QString::number(allocated) + QStringLiteral(" GB"));
        setColor(m_sliderValue, shortBySetting ? std::optional<QColor>(kOrange) : std::nullopt);
        if (!fits) {
            m_memoryWarning->setText(QStringLiteral(
                "This computer can't allocate enough \u2014 close Velmora, free RAM, or use a "
                "template with a smaller footprint."));
            setColor(m_memoryWarning, kRed);
        } else if (m_sliderRow->isVisibleTo(m_page) && allocated + 2 >= capacity) {
            m_memoryWarning->setText(QStringLiteral("Approaching this computer's ceiling. For "
                                                    "higher allocations, use a computer with "
                                                    "more RAM."));
            setColor(m_memoryWarning, std::nullopt);
        } else {
            m_memoryWarning->clear();
        }
        m_memoryWarning->setVisible(!m_memoryWarning->text().isEmpty());
        const std::optional<int> running = m_wizard.runningMemoryGB();
        const bool runningShort = !shortBySetting && running &&
                                  qint64(*running) * 1024 < *chosen.minMemoryMB;
        m_runningNote->setVisible(runningShort);
        if (runningShort)
            m_runningNote->setText(QStringLiteral("Ostrel is running with ") +
                                   QString::number(*running) +
                                   QStringLiteral(" GB \u2014 restart Ostrel to use the new "
                                                  "memory setting."));
    }
    if (m_hostRow)
        m_hostRow->refresh();
    m_mail->refresh();
    for (QLineEdit* input : std::as_const(m_fields)) {
        const QString key = input->property("fieldKey").toString();
        const QString text = m_wizard.fieldValues().contains(key)
                                 ? m_wizard.fieldValues().value(key)
                                 : input->property("fieldDefault").toString();
        if (input->text() != text)
            input->setText(text);
    }
    if (m_expose)
        m_expose->setChecked(m_wizard.exposeExtraPorts());

    m_go->setText(shortBySetting ? QStringLiteral("Raise memory above to start")
                                 : QStringLiteral("Now go!"));
    std::optional<QString> refusal = m_wizard.startRefusal(chosen);
    if (!m_wizard.templateInstallAvailable())
        refusal = QStringLiteral("Installing a template is not available here.");
    m_go->setEnabled(!refusal && !m_wizard.creating());
    // The button's own label already asks for memory; the running machine has its own line.
    const bool said = shortBySetting || (m_runningNote && m_runningNote->isVisibleTo(m_page));
    m_refusal->setVisible(refusal && !said);
    m_refusal->setText(refusal.value_or(QString()));
    FittedLabel::fitAll(this);
}

// The install in progress

TemplateProgressView::TemplateProgressView(NewRunnerWizard& wizard, LogoCache* logos,
                                           QWidget* parent)
    : QWidget(parent)
    , m_wizard(wizard)
{
    setObjectName(QStringLiteral("template-progress"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    column->addStretch();
    m_logo = new TemplateLogo(DeployTemplate{}, 72, 16, logos, this);
    column->addWidget(m_logo, 0, Qt::AlignHCenter);
    m_title = title(this);
    column->addWidget(m_title);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("template-progress-bar"));
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(320);
    column->addWidget(m_bar, 0, Qt::AlignHCenter);
    m_spinner = spinner(this, 120);
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_status = label(QString(), this, 0.95);
    m_status->setObjectName(QStringLiteral("template-progress-status"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setFixedWidth(440);
    column->addWidget(m_status, 0, Qt::AlignHCenter);
    m_consent = label(QString(), this, 0.85);
    m_consent->setAlignment(Qt::AlignCenter);
    m_consent->setFixedWidth(520);
    column->addWidget(m_consent, 0, Qt::AlignHCenter);
    m_hostRow = new HostServiceRow(wizard, this);
    m_hostRow->setFixedWidth(520);
    column->addWidget(m_hostRow, 0, Qt::AlignHCenter);
    QLabel* keepOpen = label(QStringLiteral("Keep Velmora open while the app prepares its data."),
                             this, 0.85, true);
    keepOpen->setAlignment(Qt::AlignCenter);
    keepOpen->setFixedWidth(440);
    column->addWidget(keepOpen, 0, Qt::AlignHCenter);
    column->addStretch();
}

void TemplateProgressView::refresh()
{
    const std::optional<DeployTemplate>& chosen = m_wizard.installingTemplate();
    if (!chosen)
        return;
    if (m_logo->deployTemplate() != *chosen)
        m_logo->setTemplate(*chosen);
    m_title->setText(QStringLiteral("Installing ") + chosen->name);
    const std::optional<ComposeStartProgress>& progress = m_wizard.installProgress();
    const bool staged = progress && progress->stage != u"idle";
    m_bar->setVisible(staged);
    m_spinner->setVisible(!staged);
    if (staged) {
        m_bar->setValue(int(std::clamp<qint64>(progress->percent, 0, 100)));
        m_status->setText(
            wizard::stalledInstallProgressText(progress->stageLabel(), progress->stalled));
        setColor(m_status, progress->stalled ? std::optional<QColor>(kOrange) : std::nullopt);
    } else {
        m_status->setText(m_wizard.installMessage());
        setColor(m_status, std::nullopt);
    }
    const std::optional<QString> consent =
        TemplateDeploy::hostServiceConsentLine(chosen->hostServices);
    m_consent->setVisible(consent.has_value());
    m_consent->setText(consent.value_or(QString()));
    m_hostRow->setVisible(chosen->compose.contains(kHostGateway));
    m_hostRow->refresh();
    FittedLabel::fitAll(this);
}

// A failed install

TemplateFailureView::TemplateFailureView(NewRunnerWizard& wizard, LogoCache* logos,
                                         QWidget* parent)
    : QWidget(parent)
    , m_wizard(wizard)
{
    setObjectName(QStringLiteral("template-failure"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addStretch();
    m_logo = new TemplateLogo(DeployTemplate{}, 72, 16, logos, this);
    column->addWidget(m_logo, 0, Qt::AlignHCenter);
    m_title = title(this);
    column->addWidget(m_title);
    column->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), kOrange, 34,
                                     this),
                      0, Qt::AlignHCenter);
    m_message = label(QString(), this, 0.95);
    m_message->setObjectName(QStringLiteral("template-failure-message"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setFixedWidth(480);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_message, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch();
    auto* back = new QPushButton(QStringLiteral("\u2190 Back to catalog"), this);
    back->setObjectName(QStringLiteral("template-failure-back"));
    buttons->addWidget(back);
    m_retry = new QPushButton(QStringLiteral("Try Again"), this);
    m_retry->setObjectName(QStringLiteral("template-failure-retry"));
    buttons->addWidget(m_retry);
    buttons->addStretch();
    column->addLayout(buttons);
    column->addStretch();
    connect(back, &QPushButton::clicked, &wizard, &NewRunnerWizard::backToCatalog);
    connect(m_retry, &QPushButton::clicked, &wizard, &NewRunnerWizard::retryFailedInstall);
}

void TemplateFailureView::refresh()
{
    const std::optional<DeployTemplate>& chosen = m_wizard.installingTemplate();
    if (!chosen)
        return;
    if (m_logo->deployTemplate() != *chosen)
        m_logo->setTemplate(*chosen);
    m_title->setText(chosen->name + QStringLiteral(" couldn't start"));
    m_message->setText(m_wizard.error().value_or(QString()));
    m_retry->setVisible(m_wizard.failedBucketId().has_value());
    FittedLabel::fitAll(this);
}
