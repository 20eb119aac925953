#pragma once

#include "DetailRouter.h"
#include "SidebarView.h"

#include "account-client/LiveAppRunner.h"
#include "account-client/VelmoraAccessGate.h"
#include "account-model/ProtectionModel.h"
#include "account-model/VelmoraModel.h"
#include "app/HostingLoop.h"
#include "app/StartupSequence.h"
#include "console/OstrelPresentationState.h"
#include "core/KeyedTask.h"
#include "guest-api/BucketRecords.h"

#include <QCoroTask>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AppModel;
class ConfigEditorStore;
class DockerShellSessionStore;
class OstrelTerminalHost;
class QSplitter;

namespace hosting {
class RuntimeModel;
}

namespace core {
class Sleeper;
} // namespace core

namespace platform {
class Desktop;
class Preferences;
} // namespace platform

namespace app {
class MainWindowState;
class RunnerToastOverlay;
class ToastCenter;
class UndismissableSheet;
} // namespace app

// The application's main window: the sidebar and the detail column of the sidebar's selection,
// with the sheets and gates laid over them. Its start-up sequence (app::StartupSequence) takes
// the application from launch to a working state; the window tells it how hosting stands and
// shows what it decides through the window state.
//
// The sequence starts when the window is first shown and ends with it. Each window has its own
// state; the models (Runner, runtime, account, protection switches) are the application's and
// outlive it, so an operation still running when the window goes finishes on a live model.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    // The content of the sign-in sheet for a gate step, made afresh when the step changes.
    using SignInSheetContent =
        std::function<QWidget*(VelmoraModel& model, bool hostingReady, VelmoraGateStep step)>;

    struct Services {
        // The application's account model and protection switches; both must outlive the window.
        VelmoraModel* velmoraModel = nullptr;
        ProtectionModel* protectionModel = nullptr;
        // The standard preferences store ("autoStartOstrel"); must outlive the window.
        platform::Preferences* preferences = nullptr;
        // The browser for the Runners' public addresses; must outlive the window.
        platform::Desktop* desktop = nullptr;
        // The waits of the hosting loop, the toast's display time and the pages' polls;
        // required, must outlive the window.
        core::Sleeper* sleeper = nullptr;
        // The New Runner and recovery sheets' content; empty: pages with the sheets' titles.
        SidebarView::NewRunnerSheetFactory newRunnerSheet;
        SidebarView::RecoverySheetFactory recoverySheet;
        // Whether this computer's keyring holds a backup identity; required.
        app::StartupSequence::BackupIdentityLookup hasBackupIdentity;
        // The guest service code version the application carries.
        std::optional<QString> bundledGuestCodeVersion;
        // The virtual machine backend ("simulated", "qemu"), shown beside the hosting state.
        QString backendName;
        // Empty: a page titled for the step.
        SignInSheetContent signInSheetContent;
        // The detail pages the features offer (widgets/DetailPage.h), built with this window's
        // page context; an empty builder gives an empty page with the page's title.
        app::DetailPages pages;
        // Off: the toast over the content comes and goes at once.
        bool animateToasts = true;
        // The Runners' configuration editors, kept by the application so that unsaved edits
        // outlive the window; must outlive the window. None: the window keeps its own.
        ConfigEditorStore* configEditors = nullptr;
        // Where the previous window was: the new one opens there.
        std::optional<app::SidebarSelection> selection;
    };

    // `model` and `runtimeModel` must outlive the window.
    MainWindow(AppModel& model, hosting::RuntimeModel& runtimeModel, Services services,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    AppModel& model() const { return m_model; }
    hosting::RuntimeModel& runtimeModel() const { return m_runtimeModel; }
    VelmoraModel& velmoraModel() const { return *m_velmoraModel; }
    ProtectionModel& protectionModel() const { return *m_protectionModel; }
    app::MainWindowState& state() const { return *m_state; }
    app::DetailRouter* detail() const { return m_detail; }
    // What this window's pages are built with (see DetailPageContext).
    app::DetailPageContext pageContext() const;
    // The split view (sidebar and detail).
    QSplitter* content() const { return m_content; }
    // The split view with the toast over it, which the disabled rule applies to.
    QWidget* body() const { return m_body; }
    // The left pane of the split view.
    SidebarView* sidebar() const { return m_sidebar; }
    // The first-start toast on show, and the loop that keeps hosting's state fresh.
    app::ToastCenter& toastCenter() const { return *m_toastCenter; }
    app::RunnerToastOverlay& toastOverlay() const { return *m_toastOverlay; }
    app::HostingLoop& hostingLoop() const { return *m_hostingLoop; }
    const QString& backendName() const { return m_backendName; }
    // The console's terminal, kept for the window's life so its content survives page changes.
    OstrelTerminalHost& terminalHost() const { return *m_terminalHost; }
    // The docker Runners' container shells, kept for the window's life.
    DockerShellSessionStore& shellSessions() const { return *m_shellSessions; }

    // Where hosting stands as the window presents it; `online` is the ready state.
    OstrelPresentationState hostingState() const { return m_hostingState; }
    bool hostingReady() const { return m_hostingState == OstrelPresentationState::online; }
    // The Runners with their Live App switch on and a port, by id (LiveAppRunnerSet), and
    // whether one of those is a Docker Runner: what every Live App call of the window hands on.
    LiveAppRunners currentLiveAppRunners() const;
    bool currentLiveAppHasDocker() const;
    // Locked without a link on the account; the naming step while a sign-in is pending.
    VelmoraAccessGate velmoraGate() const;
    // The content ignores the user while the gate is locked or the guest is being set up.
    bool contentDisabled() const;

    // The start-up sequence of this window.
    app::StartupSequence& startup() const { return *m_startup; }

    app::UndismissableSheet* setupSheet() const { return m_setupSheet; }
    app::UndismissableSheet* signInSheet() const { return m_signInSheet; }
    // The delete confirmation while it is up.
    QMessageBox* deleteConfirmation() const { return m_deleteDialog; }

    // "Delete “<name>”?"; empty while nothing is pending.
    static QString deleteTitle(const std::optional<BucketSummary>& runner);
    static const QString deleteMessage;

signals:
    // Each time the window's content is shown.
    void shown();
    void hostingStateChanged(OstrelPresentationState state);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateHostingState();

    // MainWindowSheets.cpp: sheets and gates.
    void buildSheets();
    void updateGates();
    bool sidebarSheetUp() const;
    void buildSetupContent();
    void updateSignInContent(bool due);
    void showDeleteConfirmation();
    void deleteConfirmed(const BucketSummary& runner);

    AppModel& m_model;
    hosting::RuntimeModel& m_runtimeModel;
    QPointer<VelmoraModel> m_velmoraModel;
    QPointer<ProtectionModel> m_protectionModel;
    platform::Preferences& m_preferences;
    platform::Desktop& m_desktop;
    QString m_backendName;
    SignInSheetContent m_signInSheetContent;
    std::unique_ptr<OstrelTerminalHost> m_terminalHost;
    std::unique_ptr<DockerShellSessionStore> m_shellSessions;
    // What the window's loops and pages wait on.
    core::Sleeper* m_sleeper = nullptr;

    app::MainWindowState* m_state;
    app::StartupSequence* m_startup = nullptr;
    // The configuration editors of the Runners, kept beyond their pages.
    ConfigEditorStore* m_configEditors;
    QWidget* m_body = nullptr;
    QSplitter* m_content = nullptr;
    SidebarView* m_sidebar = nullptr;
    app::DetailRouter* m_detail = nullptr;
    app::ToastCenter* m_toastCenter = nullptr;
    app::RunnerToastOverlay* m_toastOverlay = nullptr;
    app::HostingLoop* m_hostingLoop = nullptr;
    app::UndismissableSheet* m_setupSheet = nullptr;
    app::UndismissableSheet* m_signInSheet = nullptr;
    std::optional<VelmoraGateStep> m_signInStep;
    QPointer<QMessageBox> m_deleteDialog;

    OstrelPresentationState m_hostingState = OstrelPresentationState::stopped;
};
