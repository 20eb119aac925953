/*
 * Feeds one Runner's ConfigEditor and hosts the ConfigTab that shows it. A change in the
 * AppModel's bucket list goes through followList, which refreshes the editor's bucket, while
 * account signals go straight to updateInputs; both end in one setInputs call with a full set of
 * inputs. An editor from the store can outlive the page, so the callbacks built here hold
 * QPointers to the page and the account. A delete comes back from the editor through onDelete,
 * passes the confirmation and ends in a detached deleteRunner.
 */
#include "BucketConfigDetail.h"

#include "core/Error.h"

#include "ConfigTab.h"

#include "account-client/LiveVelmoraError.h"
#include "account-model/VelmoraModel.h"
#include "core/Detach.h"
#include "runner-detail/ConfigEditor.h"
#include "runner-detail/ConfigEditorStore.h"
#include "runner-detail/ReservedPortsState.h"
#include "runners/AppModel.h"
#include "runners/views/DeleteRunnerConfirmation.h"
#include "widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

const QString BucketConfigDetail::deleteMessage =
    QStringLiteral("Its files and containers are removed. Named volumes (data) are removed too. "
                   "This can’t be undone.");

QString BucketConfigDetail::deleteTitle(const QString& name)
{
    return u"Delete “" + name + u"”?";
}

namespace {

// Owns copies of the bucket and the callback, since the dialog handler that starts it returns at
// the first suspension. onDeleted runs only if deleteBucket answers true and the page still exists
// by then.
QCoro::Task<> deleteRunner(AppModel* model, BucketSummary bucket, QPointer<BucketConfigDetail> page,
                           std::function<void()> onDeleted)
{
    QCoro::Task<bool> deletion = model->deleteBucket(bucket);
    const bool deleted = co_await std::move(deletion);
    if (deleted && page && onDeleted)
        onDeleted();
}

// The account's answer unchanged: the reserved port, or its error thrown.
QCoro::Task<RunnerReservedPort> reservePort(QPointer<VelmoraModel> account, qint64 containerPort,
                                            QString protocolName, std::optional<QString> label)
{
    // Thrown inside the coroutine, so the caller meets it at its co_await, just like an error of
    // the request itself.
    if (!account)
        throw LiveVelmoraError::missingConfiguration();
    QCoro::Task<RunnerReservedPort> request =
        account->reservePort(containerPort, protocolName, label.value_or(QString()));
    co_return co_await std::move(request);
}

} // namespace

// Order matters here: the editor gets its bucket, sleeper, panel preparation and first inputs
// before ConfigTab is built on it. updateInputs touches no widget and can run early; followList
// writes to m_title, so it is connected once the title exists.
BucketConfigDetail::BucketConfigDetail(AppModel& model, VelmoraModel& velmoraModel,
                                       BucketSummary bucket, ProtectionModel* protection,
                                       std::function<void()> onOpenLogs,
                                       std::function<void()> onDeleted, Options options,
                                       QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_velmora(velmoraModel)
    , m_protection(protection)
    , m_onOpenLogs(std::move(onOpenLogs))
    , m_onDeleted(std::move(onDeleted))
    , m_setupLog(options.setupLog)
{
    Q_ASSERT(options.preferences && options.processes && options.sleeper);
    setObjectName(QStringLiteral("BucketConfigDetail"));
    setWindowTitle(bucket.displayName());
    const auto makeEditor = [&](QObject* owner) {
        return new ConfigEditor(model, bucket, {}, *options.preferences, *options.processes, owner);
    };
    // A stored editor may date from an earlier page and hold an older copy of the bucket, so
    // setBucket refreshes it before updateInputs reads its ports. Without a store the editor is a
    // child of the page and dies with it.
    if (options.editors) {
        m_editor = &options.editors->editorFor(bucket.id, makeEditor);
        m_editor->setBucket(bucket);
    } else {
        m_editor = makeEditor(this);
    }
    m_editor->part<ReservedPortsState>().setSleeper(options.sleeper);
    if (options.panels.prepare)
        options.panels.prepare(*m_editor);
    updateInputs();
    // The Backup and Live App panels and the public address follow the account.
    for (auto signal :
         {&VelmoraModel::linkChanged, &VelmoraModel::isGreenChanged,
          &VelmoraModel::liveAppSyncChanged, &VelmoraModel::standbyResultsChanged,
          &VelmoraModel::activityChanged, &VelmoraModel::liveAppFailbackPendingChanged,
          &VelmoraModel::standbyVerifyingChanged, &VelmoraModel::lastErrorChanged,
          &VelmoraModel::backupProtectedChanged})
        connect(&m_velmora, signal, this, &BucketConfigDetail::updateInputs);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 8, 12, 8);
    m_title = new QLabel(bucket.displayName(), header);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    m_title->setTextFormat(Qt::PlainText); // the Runner's name
    m_title->setFont(ViewStyle::headlineFont());
    auto* subtitle = ViewStyle::makeCaption(QStringLiteral("Configuration"), header);
    subtitle->setObjectName(QStringLiteral("pageSubtitle"));
    ViewStyle::setTextColor(subtitle, ViewStyle::secondaryColor(this));
    headerLayout->addWidget(m_title);
    headerLayout->addWidget(subtitle);
    headerLayout->addStretch(1);
    layout->addWidget(header);
    m_tab = new ConfigTab(*m_editor, {options.desktop, options.sleeper, options.panels}, this);
    layout->addWidget(m_tab, 1);

    connect(&model, &AppModel::bucketsChanged, this, &BucketConfigDetail::followList);
    for (const auto signal : {&VelmoraModel::isGreenChanged, &VelmoraModel::linkChanged,
                              &VelmoraModel::liveAppSyncChanged, &VelmoraModel::lastErrorChanged})
        connect(&velmoraModel, signal, this, &BucketConfigDetail::updateInputs);
}

// The tab is deleted by hand because Qt deletes children in the order they were added: an editor
// made by the page was added before the tab and would go first. Closing the dialog in the
// destructor's body lets its finished handler run while the members it uses still exist.
BucketConfigDetail::~BucketConfigDetail()
{
    if (m_deleteDialog)
        m_deleteDialog->close();
    // The editor's widgets go before the editor they show.
    delete m_tab;
}

ConfigEditor& BucketConfigDetail::editor() const
{
    return *m_editor;
}

QMessageBox* BucketConfigDetail::deleteConfirmation() const
{
    return m_deleteDialog;
}

// A Runner that is missing from the list keeps its last known bucket and title. updateInputs runs
// either way, because allBucketIds comes from the same list.
void BucketConfigDetail::followList()
{
    if (!m_editor)
        return;
    for (const BucketSummary& entry : m_model.buckets()) {
        if (entry.id == m_editor->bucket().id) {
            m_editor->setBucket(entry);
            m_title->setText(entry.name);
            break;
        }
    }
    updateInputs();
}

// Starts from a copy of the editor's current inputs, so fields not set here keep their values. The
// optional ones are reset before their condition is tested; otherwise an old address or error
// would stay after its condition ended.
void BucketConfigDetail::updateInputs()
{
    if (!m_editor)
        return;
    const BucketSummary& bucket = m_editor->bucket();
    ConfigEditorInputs inputs = m_editor->inputs();
    const bool green = m_velmora.isGreen();
    inputs.velmoraConnected = green;
    inputs.publicURL.reset();
    // Only the first port counts: with ports 8080 and 9000 the link is asked for 8080. Without a
    // green account, a port or a link the address stays unset.
    if (green && !bucket.ports.isEmpty()) {
        if (const std::optional<VelmoraLink> link = m_velmora.link())
            inputs.publicURL = link->publicURLFor(bucket.ports.first());
    }
    inputs.onOpenLogs = m_onOpenLogs;
    inputs.protection = m_protection;
    inputs.backupProtected = m_velmora.backupProtected();
    inputs.onDelete = [page = QPointer(this)] {
        if (page)
            page->presentDeleteConfirmation();
    };
    inputs.liveAppSync = m_velmora.liveAppSync();
    inputs.standbyResults = m_velmora.standbyResults();
    inputs.liveAppActivity = m_velmora.activity();
    inputs.liveAppFailbackPending = m_velmora.liveAppFailbackPending();
    inputs.standbyVerifying = m_velmora.standbyVerifying();
    // The guest's answer for this Runner; any failure leaves the switch usable.
    inputs.loadLiveAppBlockingVars = [account = QPointer(&m_velmora),
                                      id = bucket.id]() -> QCoro::Task<QStringList> {
        if (!account)
            co_return QStringList{};
        try {
            co_return co_await account->liveAppBlockingVars(id);
        } catch (const core::Error&) {
            co_return QStringList{};
        }
    };
    inputs.allBucketIds.clear();
    for (const BucketSummary& entry : m_model.buckets())
        inputs.allBucketIds.append(entry.id);
    const std::optional<QString> error = m_velmora.lastError();
    inputs.liveAppError.reset();
    // The text's prefix decides, case-sensitively: "Live App sync failed" is passed on, "Backup
    // failed" leaves the field unset. Rewording such an error where it is made changes what the
    // editor shows.
    if (error && error->startsWith(QStringLiteral("Live App")))
        inputs.liveAppError = error;
    // A plain function that forwards to the coroutine, whose parameters live in its own frame, so
    // the task does not depend on this closure staying alive.
    inputs.onReservePort = [account = QPointer(&m_velmora)](qint64 containerPort,
                                                            QString protocolName,
                                                            std::optional<QString> label) {
        return reservePort(account, containerPort, std::move(protocolName), std::move(label));
    };
    inputs.setupLog = m_setupLog;
    inputs.initialActivePanel.reset();
    m_editor->setInputs(std::move(inputs));
}

// A second request while the dialog is up does nothing. open() returns at once and the answer
// arrives in the finished handler.
void BucketConfigDetail::presentDeleteConfirmation()
{
    if (!m_editor)
        return;
    if (m_deleteDialog)
        return;
    QMessageBox* dialog =
        DeleteRunnerConfirmation::make(this, deleteTitle(m_editor->bucket().displayName()), deleteMessage);
    connect(dialog, &QMessageBox::finished, this, [this, dialog] {
        const bool confirmed = DeleteRunnerConfirmation::confirmed(dialog);
        // Cleared by hand: deleteLater keeps the dialog alive until the event loop runs, and until
        // then the QPointer would still block a new one.
        m_deleteDialog = nullptr;
        dialog->deleteLater();
        if (confirmed)
            core::detach(deleteRunner(&m_model, m_editor->bucket(), QPointer(this), m_onDeleted),
                         "Runner delete");
    });
    m_deleteDialog = dialog;
    dialog->open();
}
