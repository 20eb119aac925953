#pragma once

#include "account-model/LiveAppBackendTruthLogic.h"
#include "console/OstrelPresentationState.h"
#include "guest-api/RunnerReservedPort.h"

#include <QCoroTask>
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;
class LazyRowList;
class LinkPickerPopover;
class ProtectionModel;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class SidebarRunnerRow;
class SymbolView;
class VelmoraModel;
struct RunnerRowModel;

namespace app {
class MainWindowState;
struct RunnerToast;
}
namespace hosting {
class RuntimeModel;
}
namespace platform {
class Desktop;
}
namespace sidebar {
class SidebarRow;
}

// What the New Runner sheet is given: close it with a new Runner (whose configuration page then
// opens), close it without one, and reserve a public port while a template is installed (none
// when the account could not). A creation the user left to finish in the background tells how
// it ended by a toast, never by opening a page.
struct NewRunnerSheetCallbacks {
    std::function<void(const QString& bucketId)> onCreated;
    std::function<void()> onCancel;
    std::function<QCoro::Task<std::optional<RunnerReservedPort>>(qint64 containerPort,
                                                                 QString proto, QString label)>
        onReservePort;
    std::function<void(const QString& bucketId, const QString& name)> onCreatedInBackground;
    std::function<void(const QString& name, const QString& reason)> onFailedInBackground;
};

// What the recovery sheet is given: restore from the recovery phrase (true when the fleet was
// restored; the Runner list is refreshed before it answers) and start without a restore.
struct RecoverySheetCallbacks {
    std::function<QCoro::Task<bool>(QString phrase)> onRecover;
    std::function<void()> onStartFresh;
    // What happened when onRecover answered false (none: the sheet's own words).
    std::function<std::optional<QString>()> failure;
    // Set when the sheet is offered before a backup, the account's backup being made with
    // another computer's key: a new key instead, at the user's word.
    std::function<void()> onNewKey;
    // Whether the keyring's backup key item holds no key, and leave to replace it.
    std::function<bool()> keyItemDamaged;
    std::function<void()> onReplaceDamaged;
};

// The main window's sidebar: the Hosting section (Ostrel with its status dot, MCP Server,
// Activity Log, Terminal, Velmora, Email), the Runners section (its header with the New Runner
// button, a placeholder while hosting is not online or there are no Runners, else one row per
// Runner) and the Design section. It reads the models and the window's state and writes only
// the window's state; the New Runner and recovery sheets it presents follow the state's two
// flags.
//
// Every observed change redraws at once. Runner rows exist only for the Runners in sight (and
// a screenful beyond): scrolling binds the rows that leave the sight to the Runners that come
// into it, so a long list costs what a screenful costs. A row is touched only when what it
// shows changed.
class SidebarView final : public QWidget {
    Q_OBJECT
public:
    using NewRunnerSheetFactory =
        std::function<QWidget*(AppModel& model, const NewRunnerSheetCallbacks& callbacks)>;
    using RecoverySheetFactory = std::function<QWidget*(const RecoverySheetCallbacks& callbacks)>;

    struct Options {
        // The sheets' content, made anew for each presentation; none: an empty page with the
        // sheet's title.
        NewRunnerSheetFactory newRunnerSheet;
        RecoverySheetFactory recoverySheet;
        // Shows a toast over the window (a creation finished in the background); none: not shown.
        std::function<void(const app::RunnerToast&)> showToast;
        // A short note after the Ostrel row's title (which machine backend runs).
        std::optional<QString> backendNote;
    };

    static constexpr int sidebarMinimumWidth = 240;
    static constexpr int sidebarIdealWidth = 260;
    static constexpr int sidebarMaximumWidth = 360;

    // Every model and the state must outlive the view.
    SidebarView(AppModel& model, hosting::RuntimeModel& runtime, VelmoraModel& account,
                ProtectionModel& protection, app::MainWindowState& state,
                platform::Desktop& desktop, Options options = {}, QWidget* parent = nullptr);
    ~SidebarView() override;

    // Where hosting stands, read from the models now.
    OstrelPresentationState hostingState() const;
    // A Runner's Live App indicator: its local switch against the account's last report.
    LiveAppBackendTruthLogic::LEDState liveAppLedState(const QString& bucketId) const;

    // Reads every input again and shows what changed.
    void refresh();

    // Runner rows built since the view was made, and rows whose content changed after (a row
    // bound to another Runner included).
    int rowsBuilt() const { return m_rowsBuilt; }
    int rowsUpdated() const { return m_rowsUpdated; }
    // The Runner rows on show, in list order (none while the placeholder shows): the Runners in
    // sight, and a screenful beyond.
    QList<SidebarRunnerRow*> runnerRows() const;
    SidebarRunnerRow* runnerRow(const QString& bucketId) const;
    // Scrolls the Runner to the sight, so that its row exists.
    void scrollToRunner(const QString& bucketId);
    LinkPickerPopover* linkPicker() const { return m_picker; }
    QDialog* newRunnerSheet() const { return m_newRunnerSheet; }
    QDialog* recoverySheet() const { return m_recoverySheet; }

    QSize sizeHint() const override;

private:
    enum class Placeholder {
        none,
        stopped,
        launching,
        startingService,
        noRunners,
        stopping,
        shutdownUnconfirmed,
    };

    void buildHostingSection(QVBoxLayout* list);
    void buildRunnersHeader(QVBoxLayout* list);
    void buildDesignSection(QVBoxLayout* list);
    void showHosting(OstrelPresentationState state);
    void showPlaceholder(Placeholder placeholder);
    void showRunners();
    // What the row of the Runner at `index` of the list shows.
    RunnerRowModel rowModel(int index) const;
    void syncLinkPicker();
    void syncSheets();
    void linkChosen(const QUrl& url);

    AppModel& m_model;
    hosting::RuntimeModel& m_runtime;
    VelmoraModel& m_account;
    ProtectionModel& m_protection;
    app::MainWindowState& m_state;
    platform::Desktop& m_desktop;
    Options m_options;

    SymbolView* m_statusDot = nullptr;
    QList<sidebar::SidebarRow*> m_hostingRows;
    sidebar::SidebarRow* m_cavrelRow = nullptr;
    QToolButton* m_newRunnerButton = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_placeholderHost = nullptr;
    QWidget* m_placeholderWidget = nullptr;
    Placeholder m_placeholder = Placeholder::none;
    bool m_placeholderShown = false;
    LazyRowList* m_runnerList = nullptr;
    QLabel* m_listNotice = nullptr;
    LinkPickerPopover* m_picker = nullptr;
    QPointer<QDialog> m_newRunnerSheet;
    QPointer<QDialog> m_recoverySheet;
    // The moment of the last refresh, against which the Live App report's age is judged.
    QDateTime m_rowsTime;
    int m_rowsBuilt = 0;
    int m_rowsUpdated = 0;
};
