/*
 * Builds and refreshes the model-server row and the three faces for an install that is running,
 * has failed or has finished with a notice. Constructors create the widgets and wire buttons
 * straight to the wizard; refresh() then rewrites texts and visibility from the wizard's state, so
 * no install state is kept here. The row fills itself when constructed, while the faces keep blank
 * texts until their own refresh() runs with an installing template set. The progress face also
 * drives the row it contains. The failure and finished faces get their upper part from
 * warningFace() and add their own buttons below it.
 */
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

#include "TemplateViewParts.h"
#include <cmath>

using namespace templateviews;

// The model-server row

HostServiceRow::HostServiceRow(NewRunnerWizard& wizard, QWidget* parent)
    : QWidget(parent)
    , m_wizard(wizard)
{
    setObjectName(QStringLiteral("host-service-row"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 10);
    row->setSpacing(8);
    // The spinner and the symbol share the front of the row: refresh() shows the spinner until a
    // status exists and the symbol from then on, never both.
    m_spinner = spinner(this, 40);
    row->addWidget(m_spinner, 0, Qt::AlignTop);
    m_symbol = new SymbolView(QStringLiteral("checkmark.circle.fill"), kGreen, 14, this);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    m_message = label(QString(), this, 0.9);
    m_message->setObjectName(QStringLiteral("host-service-message"));
    column->addWidget(m_message);
    // The command, Copy and the check button sit in one container so that refresh() can hide them
    // together.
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

    // The text is read at the moment of the click, so Copy takes the command that the last
    // refresh() put in the field.
    connect(m_copy, &QToolButton::clicked, this, [this] {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(m_command->text());
    });
    // The click only asks the wizard to check. The row itself changes at the next refresh(), when
    // it reads the status again.
    connect(again, &QToolButton::clicked, &wizard, &NewRunnerWizard::checkHostServiceAgain);
    // This has to stay last, because refresh() uses the widgets created above without testing them
    // for null.
    refresh();
}

void HostServiceRow::refresh()
{
    // An empty optional means that there is no answer yet, which is a different state from an
    // unreachable server: it shows the spinner and offers no actions.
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
    // The advice depends on more than the status: whether Ollama is installed and the address that
    // hosting listens on go in too. The result is a message and, in some cases, a command to run.
    const HostOllama::Guidance guidance =
        HostOllama::guidance(*status, m_wizard.ollamaInstalled(), m_wizard.hostListeningAddress());
    m_symbol->setSymbol(reachable ? QStringLiteral("checkmark.circle.fill")
                                  : QStringLiteral("exclamationmark.triangle.fill"),
                        reachable ? kGreen : kOrange);
    m_message->setText(guidance.message);
    m_message->setForegroundRole(reachable ? QPalette::PlaceholderText : QPalette::WindowText);
    // A reachable server hides the whole container, whatever the two lines below set. An
    // unreachable one without a command still leaves the check button on show.
    m_actions->setVisible(!reachable);
    m_command->setVisible(guidance.command.has_value());
    m_copy->setVisible(guidance.command.has_value());
    m_command->setText(guidance.command.value_or(QString()));
    // Setting the text leaves the cursor at its end, which would scroll a long command to its
    // tail. Moving it to 0 shows the beginning.
    m_command->setCursorPosition(0);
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
    // An empty template stands in until refresh() knows which one is being installed.
    m_logo = new TemplateLogo(DeployTemplate{}, 72, 16, logos, this);
    column->addWidget(m_logo, 0, Qt::AlignHCenter);
    m_title = title(this);
    column->addWidget(m_title);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("template-progress-bar"));
    // The range matches the percentage that refresh() clamps to 0 to 100, so the value can be
    // passed on without scaling.
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(320);
    column->addWidget(m_bar, 0, Qt::AlignHCenter);
    m_spinner = spinner(this, 120);
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_status = label(QString(), this, 0.95);
    m_status->setObjectName(QStringLiteral("template-progress-status"));
    m_status->setAlignment(Qt::AlignCenter);
    // A fixed width keeps the centred column from shifting sideways as the stage texts change in
    // length.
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
    // Without an installing template the face keeps what it last showed, so callers may refresh it
    // at any time.
    const std::optional<DeployTemplate>& chosen = m_wizard.installingTemplate();
    if (!chosen)
        return;
    // The logo is replaced only when the template differs, so repeated refreshes during one
    // install leave it alone.
    if (m_logo->deployTemplate() != *chosen)
        m_logo->setTemplate(*chosen);
    m_title->setText(QStringLiteral("Installing ") + chosen->name);
    const std::optional<ComposeStartProgress>& progress = m_wizard.installProgress();
    // Progress that is absent and progress whose stage is "idle" are treated alike: both show the
    // spinner and the wizard's own message. Any other stage shows the bar.
    const bool staged = progress && progress->stage != u"idle";
    m_bar->setVisible(staged);
    m_spinner->setVisible(!staged);
    if (staged) {
        // The clamp runs in 64 bits before the value is narrowed to int, and it keeps the bar
        // within its range: 137 gives 100 and -5 gives 0.
        m_bar->setValue(int(std::clamp<qint64>(progress->percent, 0, 100)));
        m_status->setText(
            wizard::stalledInstallProgressText(progress->stageLabel(), progress->stalled));
        setColor(m_status, progress->stalled ? std::optional<QColor>(kOrange) : std::nullopt);
    } else {
        m_status->setText(m_wizard.installMessage());
        // The label may still carry the orange of a stalled stage from an earlier refresh, so the
        // colour is set on this path too.
        setColor(m_status, std::nullopt);
    }
    // The consent line follows the template's declared host services, while the row below follows
    // its compose text. The two conditions are independent, so either can appear without the
    // other.
    const std::optional<QString> consent =
        TemplateDeploy::hostServiceConsentLine(chosen->hostServices);
    m_consent->setVisible(consent.has_value());
    m_consent->setText(consent.value_or(QString()));
    m_hostRow->setVisible(chosen->compose.contains(kHostGateway));
    m_hostRow->refresh();
    FittedLabel::fitAll(this);
}

// A face that warns: the template's logo and title, a warning sign and a selectable message
// (named "<name>-message"), centred in a column that the caller finishes.
QVBoxLayout* warningFace(QWidget* face, const QString& name, LogoCache* logos, TemplateLogo*& logo,
                         QLabel*& heading, QLabel*& message)
{
    // The column starts with a stretch but does not end with one. The caller adds its buttons and
    // then a closing stretch, which balances the first and centres the content vertically. The
    // logo, heading and message come back through the reference parameters, so the caller's
    // members are set once this returns.
    face->setObjectName(name);
    auto* column = new QVBoxLayout(face);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addStretch();
    logo = new TemplateLogo(DeployTemplate{}, 72, 16, logos, face);
    column->addWidget(logo, 0, Qt::AlignHCenter);
    heading = title(face);
    column->addWidget(heading);
    column->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), kOrange, 34, face), 0,
        Qt::AlignHCenter);
    message = label(QString(), face, 0.95);
    message->setObjectName(name + u"-message");
    message->setAlignment(Qt::AlignCenter);
    message->setFixedWidth(480);
    // Selectable text lets the user copy the message, for instance to search for an error.
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(message, 0, Qt::AlignHCenter);
    return column;
}

// A failed install

TemplateFailureView::TemplateFailureView(NewRunnerWizard& wizard, LogoCache* logos, QWidget* parent)
    : QWidget(parent)
    , m_wizard(wizard)
{
    // This call sets m_logo, m_title and m_message, which refresh() uses without a null test.
    QVBoxLayout* column =
        warningFace(this, u"template-failure"_qs, logos, m_logo, m_title, m_message);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // Together with the stretch after the last button this keeps the row centred, even when
    // refresh() hides one or two of the buttons.
    buttons->addStretch();
    auto* back = new QPushButton(QStringLiteral("\u2190 Back to catalog"), this);
    back->setObjectName(QStringLiteral("template-failure-back"));
    buttons->addWidget(back);
    m_startHosting = new QPushButton(QStringLiteral("Start Ostrel"), this);
    m_startHosting->setObjectName(QStringLiteral("template-failure-start-hosting"));
    buttons->addWidget(m_startHosting);
    m_retry = new QPushButton(QStringLiteral("Try Again"), this);
    m_retry->setObjectName(QStringLiteral("template-failure-retry"));
    buttons->addWidget(m_retry);
    buttons->addStretch();
    column->addLayout(buttons);
    column->addStretch();
    connect(back, &QPushButton::clicked, &wizard, &NewRunnerWizard::backToCatalog);
    connect(m_retry, &QPushButton::clicked, &wizard, &NewRunnerWizard::retryFailedInstall);
    connect(m_startHosting, &QPushButton::clicked, &wizard, &NewRunnerWizard::startHosting);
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
    // Trying again needs the id of the bucket that failed. Without one, Start Ostrel is hidden as
    // well and only the way back to the catalog remains.
    m_retry->setVisible(m_wizard.failedBucketId().has_value());
    // The cause is recognised by comparing the whole error text with the wizard's constant, so
    // wording added around that text would hide the button. An absent error never matches.
    m_startHosting->setVisible(m_wizard.failedBucketId().has_value() &&
                               m_wizard.error() == NewRunnerWizard::hostingStoppedText);
    FittedLabel::fitAll(this);
}

// A finished install with something missing

TemplateFinishedView::TemplateFinishedView(NewRunnerWizard& wizard, LogoCache* logos,
                                           QWidget* parent)
    : QWidget(parent)
    , m_wizard(wizard)
{
    // As in the failure face, the shared part sets the three members that refresh() relies on, and
    // the lines below complete the column.
    QVBoxLayout* column =
        warningFace(this, u"template-finished"_qs, logos, m_logo, m_title, m_message);
    auto* open = new QPushButton(QStringLiteral("Open Runner"), this);
    open->setObjectName(QStringLiteral("template-finished-open"));
    open->setDefault(true);
    column->addWidget(open, 0, Qt::AlignHCenter);
    column->addStretch();
    connect(open, &QPushButton::clicked, &wizard, &NewRunnerWizard::openFinished);
}

void TemplateFinishedView::refresh()
{
    const std::optional<DeployTemplate>& chosen = m_wizard.installingTemplate();
    if (!chosen)
        return;
    if (m_logo->deployTemplate() != *chosen)
        m_logo->setTemplate(*chosen);
    m_title->setText(chosen->name + QStringLiteral(" is installed"));
    // Without a notice the message is emptied, so that text from an earlier install cannot linger.
    m_message->setText(m_wizard.finishedNotice().value_or(QString()));
    FittedLabel::fitAll(this);
}
