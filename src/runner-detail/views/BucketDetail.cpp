/*
 * Builds one Runner's overview page and redraws it from BucketDetailController and the models
 * behind it. Button clicks go to the controller; its signals come back to slots that reread the
 * current state instead of carrying values. The delete question follows the controller's
 * showDeleteConfirmation flag: the button asks for it, a change of the flag opens or closes the
 * dialog, and the answer returns as confirmDelete or cancelDelete. Show and hide events tell the
 * controller through setShown whether the page is on screen.
 */
#include "BucketDetail.h"

#include "DetailStyle.h"
#include "OverviewTab.h"

#include "account-model/VelmoraModel.h"
#include "account-ui/views/PublicEndpointView.h"
#include "platform/WebLinks.h"
#include "runner-detail/BucketDetailController.h"
#include "runner-detail/views/VibeSourceSyncPanel.h"
#include "runners/AppModel.h"
#include "runners/RollupPresentation.h"
#include "runners/views/DeleteRunnerConfirmation.h"
#include "runners/views/SharedVolumeApprovalSection.h"
#include "widgets/LineLimitedLabel.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

namespace {

QPushButton* actionButton(const QString& text, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Inside a QDialog a push button is auto-default unless told otherwise, and Enter could then
    // press it; for Stop or Delete Runner that would be a surprise.
    button->setAutoDefault(false);
    return button;
}

// The source-folder sync panel over the controller, which runs the folder choice and the sync;
// this page takes no pasted paths.
QWidget* sourceSyncPanel(BucketDetailController& c)
{
    // The callbacks are needed to construct the panel, yet the chooser needs the panel as its
    // parent. The shared QPointer closes that circle: it is empty when captured, filled once the
    // panel exists, and turns null again when the panel is destroyed.
    auto self = std::make_shared<QPointer<VibeSourceSyncPanel>>();
    VibeSourceSyncPanel::Callbacks callbacks;
    callbacks.onChooseSource = [self, controller = QPointer(&c)] {
        if (!*self || !controller)
            return;
        auto* chooser = new QFileDialog(self->data(), QStringLiteral("Choose the source folder"));
        chooser->setObjectName(QStringLiteral("vibe-source-chooser"));
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        chooser->setFileMode(QFileDialog::Directory);
        chooser->setOption(QFileDialog::ShowDirsOnly);
        chooser->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
        chooser->setWindowModality(Qt::WindowModal);
        // The controller is the connection's context, so a choice made after it has gone is
        // dropped. A cancelled chooser emits no fileSelected, and WA_DeleteOnClose frees it either
        // way.
        QObject::connect(chooser, &QFileDialog::fileSelected, controller,
                         [controller](const QString& folder) {
                             if (controller)
                                 controller->chooseVibeSource(folder);
                         });
        chooser->open();
    };
    // These two hold the controller by plain reference, so it has to live for as long as the panel
    // can call them.
    callbacks.onSync = [&c] { c.syncVibeSource(); };
    callbacks.onToggleAutoSync = [&c](bool on) { c.setAutoSync(on); };
    auto* panel = new VibeSourceSyncPanel(std::move(callbacks));
    *self = panel;
    // Rebuilds the panel's whole input set on each signal, so no field can lag behind another. The
    // panel is the context of the connections below, which therefore end with it; the direct call
    // fills it the first time, before any signal has come.
    auto draw = [panel, &c] {
        VibeSourceSyncPanel::Inputs inputs;
        inputs.sourceURL = c.vibeSourceURL();
        inputs.isSyncing = c.vibeSyncing();
        inputs.statusMessage = c.vibeSyncMessage();
        inputs.statusIsError = c.vibeSyncFailed();
        inputs.statusIsSuccess = c.vibeSyncSucceeded();
        inputs.autoSyncEnabled = c.autoSyncEnabled();
        panel->setInputs(std::move(inputs));
    };
    QObject::connect(&c, &BucketDetailController::vibeSourceChanged, panel, draw);
    QObject::connect(&c, &BucketDetailController::vibeSyncChanged, panel, draw);
    QObject::connect(&c.model(), &AppModel::vibeSyncEnabledByBucketChanged, panel, draw);
    draw();
    return panel;
}

} // namespace

// Widgets are built first, then connected, and the three draw calls come last, since they write to
// nearly all the widgets made above. Only the overview tab has a stretch factor in the page's
// layout, so it takes the height the header and the sections leave over.
BucketDetail::BucketDetail(std::shared_ptr<BucketDetailController> controller,
                           platform::Desktop* desktop, Options options, QWidget* parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
{
    Q_ASSERT(m_controller);
    BucketDetailController& c = *m_controller;
    setObjectName(QStringLiteral("BucketDetail"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // The header.
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto* column = new QVBoxLayout(header);
    const int margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(10);

    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(8);
    m_stateSymbol = new SymbolView(QString(), QColor(), 16, header);
    m_stateSymbol->setObjectName(QStringLiteral("stateSymbol"));
    // The name as the guest reports it, ending in "…" where the page has no more room.
    m_name = new app::LineLimitedLabel(1, header);
    m_name->askForWholeText();
    m_name->setObjectName(QStringLiteral("runnerName"));
    m_name->setFont(DetailStyle::title2BoldFont());
    m_stateText = new QLabel(header);
    m_stateText->setObjectName(QStringLiteral("stateText"));
    statusLine->addWidget(m_stateSymbol);
    statusLine->addWidget(m_name);
    statusLine->addWidget(m_stateText);
    statusLine->addStretch(1);
    column->addLayout(statusLine);

    m_endpoint = new PublicEndpointView(c.endpoint(), header);
    // Without a desktop the signal stays unconnected, and a request to open the address does
    // nothing.
    if (desktop)
        connect(m_endpoint, &PublicEndpointView::openRequested, this,
                [desktop](const QUrl& url) { platform::openWebAddress(*desktop, url.toString()); });
    column->addWidget(m_endpoint);

    // The last start's error, with its warning sign, in orange.
    m_startErrorRow = new QWidget(header);
    auto* errorRow = new QHBoxLayout(m_startErrorRow);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(6);
    const QColor orange = ViewStyle::tintColor(RollupTint::orange, palette());
    errorRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), orange, 11,
                                       m_startErrorRow),
                        0, Qt::AlignTop);
    m_startError = new QLabel(m_startErrorRow);
    m_startError->setObjectName(QStringLiteral("startError"));
    // Error text is shown literally: with Qt's automatic format, a message containing something
    // like "<b>" could be rendered as markup and lose characters.
    m_startError->setTextFormat(Qt::PlainText);
    m_startError->setWordWrap(true);
    m_startError->setFont(ViewStyle::captionFont());
    m_startError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ViewStyle::setTextColor(m_startError, orange);
    errorRow->addWidget(m_startError, 1);
    column->addWidget(m_startErrorRow);

    auto* actions = new QHBoxLayout;
    m_start = actionButton(QStringLiteral("Start"), QStringLiteral("startButton"), header);
    m_stop = actionButton(QStringLiteral("Stop"), QStringLiteral("stopButton"), header);
    m_restart = actionButton(QStringLiteral("Restart"), QStringLiteral("restartButton"), header);
    m_delete =
        actionButton(QStringLiteral("Delete Runner"), QStringLiteral("deleteButton"), header);
    actions->addWidget(m_start);
    actions->addWidget(m_stop);
    actions->addWidget(m_restart);
    actions->addStretch(1);
    actions->addWidget(m_delete);
    column->addLayout(actions);

    // A delete that failed says why, until the next attempt.
    m_deleteError = new QLabel(header);
    m_deleteError->setObjectName(QStringLiteral("deleteError"));
    m_deleteError->setTextFormat(Qt::PlainText);
    m_deleteError->setWordWrap(true);
    m_deleteError->setFont(ViewStyle::captionFont());
    m_deleteError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ViewStyle::setTextColor(m_deleteError, ViewStyle::tintColor(RollupTint::red, palette()));
    column->addWidget(m_deleteError);

    // The page's own panel stands in only when the caller gave no factory. showsSourcePanel is
    // asked once, here, so a later change of its answer does not add or remove the panel; a
    // factory that returns null leaves the space empty.
    if (!options.sourcePanel)
        options.sourcePanel = sourceSyncPanel;
    if (c.showsSourcePanel())
        if (QWidget* panel = options.sourcePanel(c))
            column->addWidget(panel);
    page->addWidget(header);
    page->addWidget(DetailStyle::divider(this));

    page->addWidget(new SharedVolumeApprovalSection(&c.model(), c.bucket(), this));
    if (options.protectionSection)
        if (QWidget* section = options.protectionSection(c))
            page->addWidget(section);
    page->addWidget(DetailStyle::divider(this));

    m_overview = new OverviewTab(c, this);
    page->addWidget(m_overview, 1);

    connect(m_start, &QPushButton::clicked, &c, &BucketDetailController::start);
    connect(m_stop, &QPushButton::clicked, &c, &BucketDetailController::stop);
    connect(m_restart, &QPushButton::clicked, &c, &BucketDetailController::restart);
    connect(m_delete, &QPushButton::clicked, &c, &BucketDetailController::requestDelete);

    connect(&c, &BucketDetailController::bucketChanged, this, &BucketDetail::drawHeader);
    // The header also shows the public address, which depends on the account, so account changes
    // redraw it even when the bucket itself stays the same.
    connect(&c.velmoraModel(), &VelmoraModel::linkChanged, this, &BucketDetail::drawHeader);
    connect(&c.velmoraModel(), &VelmoraModel::isGreenChanged, this, &BucketDetail::drawHeader);
    // startErrorsChanged belongs to the model rather than to this page's controller; the slot asks
    // the controller again for the error that applies here.
    connect(&c.model(), &AppModel::startErrorsChanged, this, &BucketDetail::drawStartError);
    connect(&c, &BucketDetailController::deleteErrorChanged, this, &BucketDetail::drawDeleteError);
    connect(&c, &BucketDetailController::showDeleteConfirmationChanged, this,
            &BucketDetail::presentDeleteConfirmation);
    drawHeader();
    drawStartError();
    drawDeleteError();
}

// Disconnecting comes first, so nothing the next two calls emit reaches a slot of a page being
// torn down. setShown(false) is needed besides hideEvent: when ~QWidget hides the widget, this
// class's override is no longer reached.
BucketDetail::~BucketDetail()
{
    // The controller may outlive the page: its status loop and its open confirmation must not.
    m_controller->disconnect(this);
    m_controller->setShown(false);
    m_controller->cancelDelete();
}

QMessageBox* BucketDetail::deleteConfirmation() const
{
    return m_deleteDialog;
}

// The base class handles the event first, then the controller learns that the page is visible.
// hideEvent is the counterpart; a page that is built but not yet shown has not called
// setShown(true).
void BucketDetail::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_controller->setShown(true);
}

void BucketDetail::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_controller->setShown(false);
}

// One RollupState gives the symbol, the tint and the label, so the three cannot disagree. The
// label is also the symbol's accessible name, as an icon alone says nothing to a screen reader.
void BucketDetail::drawHeader()
{
    const BucketDetailController& c = *m_controller;
    const RollupState state = c.state();
    const QColor tint = ViewStyle::tintColor(RollupPresentation::tint(state), palette());
    m_stateSymbol->setSymbol(RollupPresentation::symbol(state), tint);
    m_stateSymbol->setAccessibleName(RollupPresentation::label(state));
    m_name->setFullText(c.bucket().displayName());
    m_stateText->setText(RollupPresentation::label(state));
    ViewStyle::setTextColor(m_stateText, tint);
    m_endpoint->setState(c.endpoint());
    m_start->setEnabled(c.startEnabled());
    m_stop->setEnabled(c.stopEnabled());
    m_restart->setEnabled(c.restartEnabled());
    // A confirmation that is already open follows a rename, so the question keeps naming the
    // Runner as the header does.
    if (m_deleteDialog)
        DeleteRunnerConfirmation::setTitle(m_deleteDialog,
                                           BucketDetailController::deleteTitle(c.bucket().displayName()));
}

// Hides the whole row, not just the label, so that the warning sign goes with the text.
void BucketDetail::drawStartError()
{
    const std::optional<QString> error = m_controller->startError();
    m_startError->setText(error.value_or(QString()));
    m_startErrorRow->setVisible(error.has_value());
}

void BucketDetail::drawDeleteError()
{
    const std::optional<QString>& error = m_controller->deleteError();
    m_deleteError->setText(error.value_or(QString()));
    m_deleteError->setVisible(error.has_value());
}

// Brings the dialog in line with the controller's flag. A lowered flag closes an open dialog,
// which still passes through the finished handler below; a raised flag opens one unless one is up
// already.
void BucketDetail::presentDeleteConfirmation()
{
    BucketDetailController& c = *m_controller;
    if (!c.showDeleteConfirmation()) {
        if (m_deleteDialog)
            m_deleteDialog->close();
        return;
    }
    if (m_deleteDialog)
        return;
    QMessageBox* dialog =
        DeleteRunnerConfirmation::make(this, BucketDetailController::deleteTitle(c.bucket().displayName()),
                                       BucketDetailController::deleteMessage);
    connect(dialog, &QMessageBox::finished, this, [this, dialog] {
        const bool confirmed = DeleteRunnerConfirmation::confirmed(dialog);
        // Cleared before the controller is told: confirmDelete or cancelDelete may change the flag
        // and call presentDeleteConfirmation again, which must not find the finished dialog.
        // deleteLater is used because the dialog is still emitting its signal here.
        m_deleteDialog = nullptr;
        dialog->deleteLater();
        if (confirmed)
            m_controller->confirmDelete();
        else
            m_controller->cancelDelete();
    });
    m_deleteDialog = dialog;
    dialog->open();
}
