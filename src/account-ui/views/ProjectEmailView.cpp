/*
 * Shows the project's mailbox in whichever state the account model reports: not signed in, failed
 * to load, loading, not enabled, being set up, or ready with its credentials. The model owns the
 * mailbox data; the view keeps only the Runner list, the password visibility and the last copied
 * label. Model signals and local changes request a redraw, which rebuilds everything below the
 * fixed header. While the page is visible, a page task fetches the record and then polls until the
 * mailbox is ready. Button handlers start model calls detached, and the outcome comes back through
 * the model's signals.
 */
#include "ProjectEmailView.h"

#include "AccountComponents.h"
#include "AccountStyle.h"
#include "MiddleElidedLabel.h"

#include "account-model/VelmoraModel.h"
#include "account-ui/PrivateExport.h"
#include "core/CancelToken.h"
#include "core/Detach.h"
#include "core/Error.h"
#include "core/Sleeper.h"
#include "widgets/SymbolView.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ScreenParts;

namespace {

Q_LOGGING_CATEGORY(lcEmail, "velmora.email")

QString dash(const std::optional<QString>& text)
{
    // Only a missing value becomes the dash; a value that is present but empty is shown as it is.
    return text.value_or(QStringLiteral("\u2014"));
}

// A small busy indicator.
QProgressBar* spinner(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("progress"));
    // A minimum and maximum of 0 put QProgressBar in its busy mode, which shows movement instead
    // of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 8);
    return bar;
}

// The envelope symbol centred on a rounded square. The symbol is a child widget, so it is drawn
// over the background that paintEvent fills with the same blue at 14 percent opacity.
class IconTile final : public QWidget {
public:
    explicit IconTile(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(62, 62);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SymbolView(QStringLiteral("envelope.fill"), blue(), 28, this), 0,
                          Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = blue();
        fill.setAlphaF(0.14);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect(), 16, 16);
    }
};

} // namespace

// Builds the scroll area, the column and the header once; later redraws touch only m_content. The
// sleeper is taken from m_options because the options parameter has already been moved from at
// that point, so m_options has to stay declared before m_sleeper.
ProjectEmailView::ProjectEmailView(VelmoraModel& model, QList<BucketSummary> buckets,
                                   bool hostingReady, Options options, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_buckets(std::move(buckets))
    , m_hostingReady(hostingReady)
    , m_options(std::move(options))
    , m_sleeper(m_options.sleeper)
    , m_redraw(this, [this] { redraw(); })
{
    // The sleeper is required: copy hands it to a coroutine that uses it without a check.
    Q_ASSERT(m_sleeper);
    setObjectName(QStringLiteral("ProjectEmailView"));
    setWindowTitle(QStringLiteral("Project Email"));
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll);
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* columnBox = new QWidget(page);
    // The column follows the window's width up to 920 and stops there, so rows do not stretch
    // without limit on a wide window.
    columnBox->setMaximumWidth(920);
    auto* column = new QVBoxLayout(columnBox);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->setAlignment(Qt::AlignTop);
    outer->addWidget(columnBox, 1, Qt::AlignTop);
    scroll->setWidget(page);
    frame->addWidget(scroll);

    // Header.
    auto* header = new QWidget(columnBox);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(16);
    headerRow->addWidget(new IconTile(header), 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(7);
    words->addWidget(
        label(QStringLiteral("Project Email"), largeTitle(), std::nullopt, false, header));
    words->addWidget(label(QStringLiteral("A mailbox for this project. Give any Runner its own "
                                          "address with a +tag."),
                           QFont(), secondary(this), true, header));
    headerRow->addLayout(words, 1);
    column->addWidget(header);

    // A layout of its own for the panels, so that redraw can empty it without touching the header
    // above.
    m_content = new QVBoxLayout;
    m_content->setSpacing(18);
    column->addLayout(m_content);

    // The list works because these signals share one member-pointer type. A signal with other
    // parameters needs its own connect call.
    for (auto signal : {&VelmoraModel::linkChanged, &VelmoraModel::projectEmailChanged,
                        &VelmoraModel::emailBusyChanged, &VelmoraModel::emailErrorChanged})
        connect(&m_model, signal, this, [this] { m_redraw.request(); });
    // A changed link also needs a new fetch, not just a redraw. A hidden page skips it here,
    // because showEvent starts the task when the page appears.
    connect(&m_model, &VelmoraModel::linkChanged, this, [this] {
        if (isVisible())
            startPageTask();
    });
    // The first drawing is done directly, so the page has content before the constructor returns.
    redraw();
}

void ProjectEmailView::setBuckets(QList<BucketSummary> buckets)
{
    m_buckets = std::move(buckets);
    m_redraw.request();
}

QString ProjectEmailView::suggestedProfileName(const ProjectEmail& record)
{
    // The tag is derived from the mailbox address, and a record without an address passes an empty
    // text to slugTag.
    return QStringLiteral("Velmora-") + ProjectEmail::slugTag(record.address.value_or(QString())) +
           QStringLiteral(".mobileconfig");
}

void ProjectEmailView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startPageTask();
}

void ProjectEmailView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Lets go of the page task once the page is hidden. showEvent sets it up again, with the link
    // as it is by then.
    m_pageTask.reset();
}

// Gives the page task the link's public URL as its key, or no key without a link. The task fetches
// the record once and then polls with the limits set for this view; without a link it ends before
// making any request.
void ProjectEmailView::startPageTask()
{
    const std::optional<VelmoraLink> link = m_model.link();
    std::optional<QString> key;
    if (link)
        key = link->publicURL;
    // The coroutine can be suspended for longer than the model lives, so it holds a QPointer and
    // no reference to m_model.
    QPointer<VelmoraModel> model(&m_model);
    const bool hasLink = link.has_value();
    m_pageTask.setKey(key, [model, hasLink](core::CancelToken token) -> QCoro::Task<void> {
        if (!hasLink || !model)
            co_return;
        co_await model->refreshProjectEmail();
        // Both conditions can change while the fetch is awaited: the model may be gone, or the
        // task may have been cancelled. Either way no polling is started.
        if (!model || token.isCancelled())
            co_return;
        co_await model->pollProjectEmailUntilReady(pollInterval, pollAttempts);
    });
}

void ProjectEmailView::redrawNow()
{
    // Rebuilds at once, without going through m_redraw.
    redraw();
}

QWidget* ProjectEmailView::panel(const QString& title, const std::optional<QString>& subtitle,
                                 QWidget* body)
{
    auto* card = new Panel(title, subtitle.value_or(QString()), body, this);
    // Panel takes a plain string for its caption, so a missing subtitle goes in as empty text and
    // the label is then hidden by its object name. An empty but visible label would still take up
    // room under the heading. The name here has to match the one Panel gives that label.
    if (!subtitle)
        if (auto* sub = card->findChild<QLabel*>(QStringLiteral("panelSubtitle")))
            sub->hide();
    return card;
}

// Picks exactly one state and rebuilds m_content for it. The order of the tests matters: a missing
// link wins over everything, and an error takes over the page only while there is no record. When
// a record is already known, a failed call leaves its panel in place; the enable and ready panels
// print the error text themselves.
void ProjectEmailView::redraw()
{
    clear(m_content);
    // Copies taken once, so every panel of this pass is built from the same record and error.
    const std::optional<ProjectEmail> record = m_model.projectEmail();
    const std::optional<QString> error = m_model.emailError();
    QWidget* shown = nullptr;
    if (!m_model.link()) {
        auto* body = label(QStringLiteral("Sign in to Velmora and create your public URL to get a "
                                          "project mailbox."),
                           QFont(), secondary(this), true, nullptr);
        shown = panel(QStringLiteral("Sign in first"), std::nullopt, body);
        shown->setObjectName(QStringLiteral("signInFirst"));
    } else if (error && !record) {
        shown = panel(QStringLiteral("Couldn\u2019t load email"), std::nullopt, loadFailedBody());
        shown->setObjectName(QStringLiteral("loadFailed"));
    } else if (!record) {
        // No record and no error means the first fetch has not delivered anything yet.
        shown = panel(QStringLiteral("Email"), std::nullopt, loadingBody());
        shown->setObjectName(QStringLiteral("loading"));
    } else {
        switch (record->phase()) {
        case ProjectEmail::Phase::off:
            shown = panel(QStringLiteral("Project Email"),
                          QStringLiteral("Give this project its own mailbox."), enableBody());
            shown->setObjectName(QStringLiteral("enablePanel"));
            break;
        case ProjectEmail::Phase::provisioning:
            shown = panel(QStringLiteral("Project Email"), std::nullopt, provisioningBody());
            shown->setObjectName(QStringLiteral("provisioningPanel"));
            break;
        case ProjectEmail::Phase::ready:
            // This state can add two panels and puts them into m_content itself. It returns early
            // because shown is still null and must not reach the addWidget call below.
            addReadyPanels(*record);
            showAdded(m_content);
            return;
        }
    }
    m_content->addWidget(shown);
    showAdded(m_content);
}

QWidget* ProjectEmailView::loadFailedBody()
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QLabel* text =
        label(m_model.emailError().value_or(QString()), QFont(), secondary(this), true, body);
    text->setObjectName(QStringLiteral("errorText"));
    column->addWidget(text);
    auto* retry = new QPushButton(QStringLiteral("Try again"), body);
    retry->setObjectName(QStringLiteral("tryAgainButton"));
    // Disabled while a mailbox call is running. The model's busy signal requests a redraw, which
    // enables it again.
    retry->setEnabled(!m_model.emailBusy());
    QPointer<VelmoraModel> model(&m_model);
    connect(retry, &QPushButton::clicked, this, [model] {
        if (model)
            core::detach(model->refreshProjectEmail(), "mailbox fetch");
    });
    column->addWidget(retry, 0, Qt::AlignLeft);
    return body;
}

QWidget* ProjectEmailView::loadingBody()
{
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(spinner(body));
    row->addWidget(label(QStringLiteral("Loading\u2026"), QFont(), secondary(this), false, body));
    row->addStretch(1);
    return body;
}

QWidget* ProjectEmailView::enableBody()
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(label(QStringLiteral("You\u2019ll get an IMAP/SMTP mailbox at your project "
                                           "domain, ready for any mail client."),
                            QFont(), secondary(this), true, body));
    // Read once, so the button's text, symbol and enabled state describe the same moment.
    const bool busy = m_model.emailBusy();
    auto* enable = new QPushButton(
        busy ? QStringLiteral("Enabling\u2026") : QStringLiteral("Enable email"), body);
    enable->setObjectName(QStringLiteral("enableButton"));
    // The property names the same symbol that the icon is drawn from, so the two choices have to
    // be changed together.
    enable->setProperty("symbol",
                        busy ? QStringLiteral("hourglass") : QStringLiteral("envelope.badge"));
    enable->setIcon(
        SymbolView::icon(busy ? QStringLiteral("hourglass") : QStringLiteral("envelope.badge"),
                         palette().color(QPalette::ButtonText)));
    enable->setDefault(true);
    enable->setEnabled(!busy);
    QPointer<VelmoraModel> model(&m_model);
    connect(enable, &QPushButton::clicked, this, [model] {
        if (!model)
            return;
        // The model is passed as a parameter, not captured. Parameters are copied into the
        // coroutine's frame, whereas captures belong to the temporary lambda object, which is
        // destroyed while the coroutine may still be suspended.
        core::detach(
            [](QPointer<VelmoraModel> account) -> QCoro::Task<void> {
                co_await account->enableProjectEmail();
                // Checked again because the model can be destroyed while the enable call is
                // awaited. Polling follows here directly, since enabling does not change the link
                // and so does not start a new page task through linkChanged.
                if (account)
                    co_await account->pollProjectEmailUntilReady(pollInterval, pollAttempts);
            }(model),
            "mailbox enable");
    });
    column->addWidget(enable, 0, Qt::AlignLeft);
    // An enable call that failed leaves the panel where it is, with the reason under the button,
    // so it can be pressed again.
    if (const std::optional<QString> error = m_model.emailError()) {
        QLabel* text = label(*error, callout(), red(), true, body);
        text->setObjectName(QStringLiteral("errorText"));
        column->addWidget(text);
    }
    return body;
}

QWidget* ProjectEmailView::provisioningBody()
{
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(spinner(body));
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(
        label(QStringLiteral("Setting up your mailbox\u2026"), QFont(), std::nullopt, false, body));
    words->addWidget(label(QStringLiteral("This takes up to a minute. It refreshes automatically."),
                           caption(), secondary(this), true, body));
    row->addLayout(words, 1);
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), body);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    refresh->setEnabled(!m_model.emailBusy());
    QPointer<VelmoraModel> model(&m_model);
    // Fetches the record a single time. The repeated polling is run by the page task or by the
    // enable handler, not by this button.
    connect(refresh, &QPushButton::clicked, this, [model] {
        if (model)
            core::detach(model->refreshProjectEmail(), "mailbox fetch");
    });
    row->addWidget(refresh);
    return body;
}

// Builds one line with a name, a value and a copy button. The name has three uses: the visible
// label, part of the row's object name, and the copy label that m_copied is compared with. Two
// rows with the same name would therefore show the check mark together.
QWidget* ProjectEmailView::valueRow(const QString& name, const QString& value, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("row:") + name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 9, 0, 9);
    layout->setSpacing(12);
    layout->addWidget(label(name, QFont(), secondary(this), false, row));
    layout->addStretch(1);
    auto* text = new MiddleElidedLabel(value, row);
    text->setObjectName(QStringLiteral("value"));
    text->setFont(monospaced(false));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The stretch of 3 against the spacer's 1 gives the value the larger share of the free width
    // before it has to be cut.
    layout->addWidget(text, 3);
    auto* copyButton = new QToolButton(row);
    copyButton->setObjectName(QStringLiteral("copy"));
    copyButton->setAutoRaise(true);
    copyButton->setToolTip(QStringLiteral("Copy"));
    const QString symbol =
        m_copied == name ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
    copyButton->setProperty("symbol", symbol);
    copyButton->setIcon(SymbolView::icon(symbol, palette().color(QPalette::ButtonText)));
    // Captures the full value, so the clipboard receives all of it even when the label shows a
    // shortened form.
    connect(copyButton, &QToolButton::clicked, this, [this, value, name] { copy(value, name); });
    layout->addWidget(copyButton);
    return row;
}

// Works like valueRow, with a value that can be hidden. It uses a plain label, so a revealed
// password is shown whole and never cut in the middle.
QWidget* ProjectEmailView::passwordRow(const ProjectEmail& record, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("row:Password"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 9, 0, 9);
    layout->setSpacing(12);
    layout->addWidget(label(QStringLiteral("Password"), QFont(), secondary(this), false, row));
    layout->addStretch(1);
    // The mask is always eight bullets, so it does not tell how long the password is. Revealed, a
    // missing password appears as the dash.
    QLabel* value =
        label(m_showPassword ? dash(record.password)
                             : QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"),
              monospaced(false), std::nullopt, false, row);
    value->setObjectName(QStringLiteral("value"));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(value);
    auto* toggle =
        new QPushButton(m_showPassword ? QStringLiteral("Hide") : QStringLiteral("Show"), row);
    toggle->setObjectName(QStringLiteral("showPassword"));
    toggle->setFlat(true);
    toggle->setCursor(Qt::PointingHandCursor);
    connect(toggle, &QPushButton::clicked, this, [this] {
        // The choice is kept in the view, not in the button, so it survives the redraws that
        // replace this row.
        m_showPassword = !m_showPassword;
        m_redraw.request();
    });
    layout->addWidget(toggle);
    auto* copyButton = new QToolButton(row);
    copyButton->setObjectName(QStringLiteral("copy"));
    copyButton->setAutoRaise(true);
    copyButton->setToolTip(QStringLiteral("Copy password"));
    // The literal has to equal the label passed to copy below, or the check mark would not appear.
    const QString symbol = m_copied == QStringLiteral("Password") ? QStringLiteral("checkmark")
                                                                  : QStringLiteral("doc.on.doc");
    copyButton->setProperty("symbol", symbol);
    copyButton->setIcon(SymbolView::icon(symbol, palette().color(QPalette::ButtonText)));
    // Without a password there is nothing to copy. The fallback to an empty text below only keeps
    // the capture valid and is not reachable by a click.
    copyButton->setEnabled(record.password.has_value());
    const QString password = record.password.value_or(QString());
    connect(copyButton, &QToolButton::clicked, this,
            [this, password] { copy(password, QStringLiteral("Password")); });
    layout->addWidget(copyButton);
    return row;
}

// Adds the credentials panel and, when there are Runners, the panel with an address for each. Both
// go straight into m_content, in that order. The handlers capture values of this record, so they
// match what the panel shows until the next redraw replaces them.
void ProjectEmailView::addReadyPanels(const ProjectEmail& record)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QString address = dash(record.address);
    column->addWidget(valueRow(QStringLiteral("Address"), address, body));
    column->addWidget(divider(body));
    // A missing port falls back to 993, the usual one for IMAP over TLS, and SMTP below falls back
    // to 587, the usual submission port. A record with neither host nor port therefore reads as a
    // dash followed by ":993 (SSL)".
    column->addWidget(valueRow(QStringLiteral("IMAP"),
                               dash(record.imapHost) + u':' +
                                   QString::number(record.imapPort.value_or(993)) +
                                   QStringLiteral(" (SSL)"),
                               body));
    column->addWidget(divider(body));
    column->addWidget(valueRow(QStringLiteral("SMTP"),
                               dash(record.smtpHost) + u':' +
                                   QString::number(record.smtpPort.value_or(587)) +
                                   QStringLiteral(" (STARTTLS)"),
                               body));
    column->addWidget(divider(body));
    // The mailbox logs in with its full address, so the row repeats the value from the first one
    // under a name of its own.
    column->addWidget(valueRow(QStringLiteral("Username"), address, body));
    column->addWidget(divider(body));
    column->addWidget(passwordRow(record, body));
    column->addWidget(divider(body));
    column->addSpacing(6);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    // The label "creds" belongs to this button alone, so copying a single row does not switch its
    // text to "Copied!".
    auto* creds =
        new QPushButton(m_copied == QStringLiteral("creds") ? QStringLiteral("Copied!")
                                                            : QStringLiteral("Copy creds (JSON)"),
                        body);
    creds->setObjectName(QStringLiteral("copyCredsButton"));
    creds->setIcon(
        SymbolView::icon(QStringLiteral("doc.on.doc"), palette().color(QPalette::ButtonText)));
    creds->setDefault(true);
    // Worked out while the panel is built, so a click needs neither the record nor the model.
    const QString json = record.credentialsJSON();
    connect(creds, &QPushButton::clicked, this,
            [this, json] { copy(json, QStringLiteral("creds")); });
    actions->addWidget(creds);
    auto* reset = new QPushButton(QStringLiteral("Reset password"), body);
    reset->setObjectName(QStringLiteral("resetPasswordButton"));
    reset->setIcon(SymbolView::icon(QStringLiteral("key.horizontal"), red()));
    QPalette resetPalette = reset->palette();
    // Red while it can be pressed; disabled, it greys like the others.
    resetPalette.setColor(QPalette::Active, QPalette::ButtonText, red());
    resetPalette.setColor(QPalette::Inactive, QPalette::ButtonText, red());
    reset->setPalette(resetPalette);
    // Held back while any mailbox call runs, so a reset cannot be started on top of another one.
    reset->setEnabled(!m_model.emailBusy());
    QPointer<VelmoraModel> model(&m_model);
    connect(reset, &QPushButton::clicked, this, [model] {
        if (model)
            core::detach(model->resetProjectEmailPassword(), "mailbox password reset");
    });
    actions->addWidget(reset);
    if (m_model.emailBusy())
        actions->addWidget(spinner(body));
    actions->addStretch(1);
    column->addLayout(actions);

    column->addSpacing(10);
    auto* profile = new QHBoxLayout;
    profile->setSpacing(6);
    profile->addWidget(
        label(QStringLiteral("iPhone / iPad client?"), callout(), secondary(this), false, body));
    auto* download = new QPushButton(QStringLiteral("Download .mobileconfig"), body);
    download->setObjectName(QStringLiteral("downloadProfileButton"));
    download->setFlat(true);
    download->setCursor(Qt::PointingHandCursor);
    QPalette linkPalette = download->palette();
    linkPalette.setColor(QPalette::ButtonText, palette().color(QPalette::Link));
    download->setPalette(linkPalette);
    // Captures a copy of the record. The parameter refers to a local of redraw, which is gone by
    // the time the button can be clicked.
    connect(download, &QPushButton::clicked, this, [this, record] { downloadProfile(record); });
    profile->addWidget(download);
    profile->addStretch(1);
    column->addLayout(profile);
    // The record is still valid here, so an error from a later call, such as a password reset, is
    // added below the credentials instead of replacing them.
    if (const std::optional<QString> error = m_model.emailError()) {
        column->addSpacing(6);
        QLabel* text = label(*error, callout(), red(), true, body);
        text->setObjectName(QStringLiteral("errorText"));
        column->addWidget(text);
    }
    QWidget* first = panel(QStringLiteral("Project Email"), std::nullopt, body);
    first->setObjectName(QStringLiteral("credentialsPanel"));
    m_content->addWidget(first);

    // Without Runners the second panel is left out entirely rather than shown empty.
    if (m_buckets.isEmpty())
        return;
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    bool firstEntry = true;
    for (const BucketSummary& bucket : m_buckets) {
        if (!firstEntry)
            rows->addWidget(divider(list));
        firstEntry = false;
        // The tag comes from the Runner's name, while the row is labelled with its display name. A
        // Runner for which the record yields no tagged address gets no row.
        if (const std::optional<QString> tagged = record.addressTaggedFor(bucket.name))
            rows->addWidget(valueRow(bucket.displayName(), *tagged, list));
    }
    QWidget* second = panel(QStringLiteral("Per-Runner addresses"),
                            QStringLiteral("A +tag address for each Runner \u2014 all deliver into "
                                           "the mailbox above."),
                            list);
    second->setObjectName(QStringLiteral("perRunnerPanel"));
    m_content->addWidget(second);
}

// Copies the text, marks the label as copied and starts a wait that takes the mark away again.
// Only one label is marked at a time, so copying another value moves the mark at once.
void ProjectEmailView::copy(const QString& text, const QString& copyLabel)
{
    copyToClipboard(text);
    m_copied = copyLabel;
    m_redraw.request();
    // Everything the coroutine needs is passed as a parameter and so lives in its frame. The view
    // goes in as a QPointer because the wait may outlast it; the sleeper is a raw pointer and has
    // to exist for as long as the wait runs.
    core::detach(
        [](QPointer<ProjectEmailView> self, core::Sleeper* sleeper,
           QString copiedLabel) -> QCoro::Task<void> {
            try {
                // A cancelled wait is not treated as a failure: the exception is swallowed and the
                // mark is removed early.
                co_await sleeper->sleep(copiedFor);
            } catch (const core::CancelledError&) {
            }
            // Another value may have been copied during the wait. With IMAP copied first and SMTP
            // shortly after, the first wait finds "SMTP" in m_copied and leaves that mark to the
            // second one.
            if (!self || self->m_copied != copiedLabel)
                co_return;
            self->m_copied.reset();
            self->m_redraw.request();
        }(QPointer<ProjectEmailView>(this), m_sleeper, copyLabel),
        "copy acknowledgement");
}

// Builds the configuration profile, asks where to save it and writes it there. Each step can end
// the attempt quietly: no profile from the record, or no file chosen.
void ProjectEmailView::downloadProfile(const ProjectEmail& record)
{
    const std::optional<VelmoraLink> link = m_model.link();
    // The profile carries the project's name, or the plain "Velmora" if the link has gone since
    // the panel was drawn.
    const QString displayName = link ? link->projectName : QStringLiteral("Velmora");
    const std::optional<QString> profile = record.mobileconfig(displayName);
    if (!profile)
        return;
    // Everything taken from the record is ready before the dialog opens. The dialog runs an event
    // loop of its own, in which a redraw may replace the button whose handler holds that record.
    const QString suggested = suggestedProfileName(record);
    std::optional<QString> path;
    // A chooser given in the options replaces the file dialog, and its empty optional means the
    // same as a cancelled dialog.
    if (m_options.chooseSaveFile) {
        path = m_options.chooseSaveFile(suggested);
    } else {
        const QString chosen = QFileDialog::getSaveFileName(this, QString(), suggested);
        // The dialog returns an empty string when it is cancelled, so path stays unset and nothing
        // is written.
        if (!chosen.isEmpty())
            path = chosen;
    }
    if (!path)
        return;
    try {
        // The profile contains the mailbox password, so it is written through savePrivateExport,
        // which keeps the file readable by the user only.
        savePrivateExport(*path, *profile);
    } catch (const core::Error& error) {
        // The exception must not leave the slot, since Qt does not support exceptions passing
        // through its signal delivery. A failed save ends as a warning in the log.
        qCWarning(lcEmail) << "the mail profile could not be saved:" << error.description();
    }
}
