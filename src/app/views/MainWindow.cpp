#include "MainWindow.h"

#include "DetailRouter.h"
#include "FirstFrame.h"
#include "RunnerToastOverlay.h"
#include "UndismissableSheet.h"

#include "account-model/ProtectionModel.h"
#include "account-model/VelmoraModel.h"
#include "account-ui/LiveAppRunnerSet.h"
#include "app/MainWindowState.h"
#include "app/ToastCenter.h"
#include "console/views/DockerShellSessionStore.h"
#include "console/views/OstrelTerminalHost.h"
#include "hosting/RuntimeModel.h"
#include "platform/Desktop.h"
#include "platform/Preferences.h"
#include "runner-detail/ConfigEditorStore.h"
#include "runners/AppModel.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>

MainWindow::MainWindow(AppModel& model, hosting::RuntimeModel& runtimeModel, Services services,
                       QWidget* parent)
    : QMainWindow(parent)
    , m_model(model)
    , m_runtimeModel(runtimeModel)
    , m_velmoraModel(services.velmoraModel)
    , m_protectionModel(services.protectionModel)
    , m_preferences(*services.preferences)
    , m_desktop(*services.desktop)
    , m_backendName(std::move(services.backendName))
    , m_signInSheetContent(std::move(services.signInSheetContent))
    , m_terminalHost(std::make_unique<OstrelTerminalHost>(
          [desktop = services.desktop](const QUrl& url) { return desktop->openUrl(url); }))
    , m_shellSessions(std::make_unique<DockerShellSessionStore>(
          [desktop = services.desktop](const QUrl& url) { return desktop->openUrl(url); }))
    , m_state(new app::MainWindowState(this))
    , m_configEditors(services.configEditors ? services.configEditors : new ConfigEditorStore(this))
{
    Q_ASSERT(m_velmoraModel && m_protectionModel && services.preferences && services.desktop &&
             services.sleeper && services.hasBackupIdentity);

    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Tarnwick"));
    setMinimumSize(640, 420);

    // The window's body: the split view, with the toast floating over it. (A splitter takes
    // every child widget as a pane, so the toast cannot be the splitter's own child.)
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("body"));
    auto* bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    // The split view: the sidebar on the left, the detail column on the right.
    m_content = new QSplitter(Qt::Horizontal, m_body);
    m_content->setObjectName(QStringLiteral("content"));
    m_content->setChildrenCollapsible(false);
    SidebarView::Options sidebar;
    sidebar.newRunnerSheet = std::move(services.newRunnerSheet);
    sidebar.recoverySheet = std::move(services.recoverySheet);
    sidebar.showToast = [this](const app::RunnerToast& toast) {
        if (m_toastCenter)
            m_toastCenter->show(toast);
    };
    // Said where hosting is shown, so nobody takes the simulated machine for a real one.
    if (m_backendName == QStringLiteral("simulated"))
        sidebar.backendNote = m_backendName;
    m_sidebar = new SidebarView(m_model, m_runtimeModel, *m_velmoraModel, *m_protectionModel,
                                *m_state, *services.desktop, std::move(sidebar), m_content);
    m_sleeper = services.sleeper;
    m_detail = new app::DetailRouter(std::move(services.pages), pageContext(), m_content);
    m_content->addWidget(m_sidebar);
    m_content->addWidget(m_detail);
    m_content->setStretchFactor(1, 1);
    m_content->setSizes({SidebarView::sidebarIdealWidth, 600});
    bodyLayout->addWidget(m_content);
    setCentralWidget(m_body);

    // A Runner's first-start toast, over the content at its bottom-trailing corner.
    core::Sleeper& sleeper = *m_sleeper;
    m_toastCenter = new app::ToastCenter(std::chrono::seconds(8), sleeper, this);
    m_toastOverlay = new app::RunnerToastOverlay(m_body, *m_toastCenter, *services.desktop,
                                                 *m_state, services.animateToasts);

    // The hooks between the Runner model and the account, and the 2-second loop while the
    // machine runs; restarted when the window is shown and whenever the machine starts or stops.
    m_hostingLoop = new app::HostingLoop(
        m_model, *m_velmoraModel, *m_protectionModel,
        [runtime = &m_runtimeModel] { return runtime->isRunning(); },
        [center = m_toastCenter](const app::RunnerToast& toast) { center->show(toast); }, sleeper,
        m_runtimeModel.encryptedSpace(), this);

    // The detail column follows the window's selection, the Runner list and hosting; the pages
    // ask for a new selection and the window decides.
    connect(m_state, &app::MainWindowState::selectionChanged, this,
            [this] { m_detail->setSelection(m_state->selection()); });
    connect(m_detail, &app::DetailRouter::selectionRequested, this,
            [this](const app::SidebarSelection& selection) { m_state->setSelection(selection); });
    connect(m_detail, &app::DetailRouter::titleChanged, this,
            [this] { setWindowTitle(m_detail->title().value_or(QStringLiteral("Tarnwick"))); });
    connect(&m_model, &AppModel::bucketsChanged, this,
            [this] { m_detail->setBuckets(m_model.buckets()); });
    m_detail->setBuckets(m_model.buckets());

    // Hosting's presentation is derived from both models.
    connect(&m_runtimeModel, &hosting::RuntimeModel::stateTextChanged, this,
            &MainWindow::updateHostingState);
    connect(&m_runtimeModel, &hosting::RuntimeModel::isRunningChanged, this,
            &MainWindow::updateHostingState);
    connect(&m_runtimeModel, &hosting::RuntimeModel::shellReadyChanged, this,
            &MainWindow::updateHostingState);
    connect(&m_model, &AppModel::serviceReachableChanged, this, &MainWindow::updateHostingState);
    m_hostingState = ostrelPresentationState(m_runtimeModel, &m_model);
    m_detail->setHostingReady(hostingReady());
    // Opened again where the previous window was; the start-up sequence keeps it while hosting
    // is ready.
    if (services.selection)
        m_state->setSelection(services.selection);

    // The start-up sequence drives the runtime model and follows it.
    app::StartupSequence::Dependencies startup;
    startup.hosting.isProvisioned = [runtime = &m_runtimeModel] {
        return runtime->provisioning().isReady();
    };
    startup.hosting.isRunning = [runtime = &m_runtimeModel] { return runtime->isRunning(); };
    startup.hosting.start = [runtime = &m_runtimeModel] { runtime->start(); };
    startup.hosting.ensureProvisioned = [runtime = &m_runtimeModel] {
        return runtime->ensureProvisioned();
    };
    startup.hosting.restartLoop = [loop = QPointer(m_hostingLoop)] {
        if (loop)
            loop->restart();
    };
    startup.hasBackupIdentity = std::move(services.hasBackupIdentity);
    startup.bundledGuestCodeVersion = std::move(services.bundledGuestCodeVersion);
    m_startup = new app::StartupSequence(m_model, *m_velmoraModel, *m_protectionModel,
                                         m_preferences, *m_state, std::move(startup), this);
    connect(&m_runtimeModel, &hosting::RuntimeModel::isRunningChanged, m_startup,
            &app::StartupSequence::runningChanged);
    connect(&m_runtimeModel, &hosting::RuntimeModel::provisioningChanged, this, [this] {
        m_startup->provisioningChanged();
        updateGates();
    });

    buildSheets();

    // Ctrl+Q quits like every other way of quitting: through the application's quit event,
    // which the quit coordinator decides.
    auto* quit = new QAction(QStringLiteral("Quit Velmora"), this);
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q)); // not every theme names one
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, [] { QCoreApplication::quit(); });
    addAction(quit);
}

MainWindow::~MainWindow() = default;

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous())
        return;
    emit shown();
    // The hooks are in place at once; the tasks start once the first frame is on screen, so
    // what they do first (the first refresh with the local API secret from the keyring,
    // provisioning's checks) never delays it.
    m_hostingLoop->installHooks();
    app::afterFirstFrame(this, [this] { m_startup->start(hostingReady()); });
    updateGates();
}

app::DetailPageContext MainWindow::pageContext() const
{
    app::DetailPageContext context;
    context.model = &m_model;
    context.runtimeModel = &m_runtimeModel;
    context.velmoraModel = m_velmoraModel;
    context.protection = m_protectionModel;
    context.preferences = &m_preferences;
    context.desktop = &m_desktop;
    context.terminalHost = m_terminalHost.get();
    context.shellSessions = m_shellSessions.get();
    context.configEditors = m_configEditors;
    context.rotateSecret = [runtime = QPointer(&m_runtimeModel)] {
        return runtime ? runtime->rotateSecret() : QString();
    };
    context.sleeper = m_sleeper;
    context.hostingReady = hostingReady();
    context.buckets = m_model.buckets();
    return context;
}

// The same set, and the same Docker rule, as the hosting loop hands over when a switch changes.
LiveAppRunners MainWindow::currentLiveAppRunners() const
{
    return app::liveAppRunners(m_model, *m_protectionModel);
}

bool MainWindow::currentLiveAppHasDocker() const
{
    return app::liveAppHasDocker(m_model, *m_protectionModel);
}

void MainWindow::updateHostingState()
{
    const OstrelPresentationState state = ostrelPresentationState(m_runtimeModel, &m_model);
    if (state == m_hostingState)
        return;
    const bool wasReady = hostingReady();
    m_hostingState = state;
    m_detail->setHostingReady(hostingReady());
    emit hostingStateChanged(state);
    if (wasReady != hostingReady()) {
        // Leaving the ready state brings the window back to the hosting page.
        if (!hostingReady())
            m_state->setSelection(app::SidebarSelection::runtime());
        m_startup->hostingReadyChanged(hostingReady());
    }
    updateGates();
}
