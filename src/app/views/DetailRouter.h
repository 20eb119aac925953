#pragma once

#include "app/SidebarSelection.h"
#include "guest-api/BucketRecords.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;
class ConfigEditorStore;
class DockerShellSessionStore;
class OstrelTerminalHost;
class ProtectionModel;
class QVBoxLayout;
class VelmoraModel;

namespace core {
class Sleeper;
}

namespace hosting {
class RuntimeModel;
}

namespace platform {
class Desktop;
class Preferences;
} // namespace platform

namespace app {

// What a detail page may want to hear after it was built. Pages implement it when they show
// the Runner list or the hosting state; the router tells them instead of building them anew.
class DetailPageUpdates {
public:
    virtual ~DetailPageUpdates() = default;
    // A Runner page: the Runner's current entry after a refresh of the list.
    virtual void bucketChanged(const BucketSummary&) {}
    virtual void hostingReadyChanged(bool) {}
    virtual void bucketsChanged(const QList<BucketSummary>&) {}
};

// The callbacks a Runner page uses to move the window's selection.
struct RunnerPageActions {
    std::function<void()> openLogs;   // configuration page → the Runner's logs
    std::function<void()> openConfig; // log viewer → the Runner's configuration
    // Overview and configuration pages → the hosting page, while the selection still names the
    // deleted Runner.
    std::function<void()> deleted;
};

// What every page builder of one main window may reach. The window fills it once when it is
// made, so builders fixed before any window exists still reach that window's own objects; the
// router brings `hostingReady` and `buckets` up to date before each build. In the application
// every pointer is set (the terminal host once the console exists); tests may leave null what
// their pages do not use.
struct DetailPageContext {
    // The application's models: they outlive every window and every page.
    AppModel* model = nullptr;
    hosting::RuntimeModel* runtimeModel = nullptr;
    VelmoraModel* velmoraModel = nullptr;
    ProtectionModel* protection = nullptr;
    // The standard preferences store ("autoStartOstrel") and the browser and file manager.
    platform::Preferences* preferences = nullptr;
    platform::Desktop* desktop = nullptr;
    // The window's console host, kept for the window's life so the console survives every
    // page change; the console page shows its view.
    OstrelTerminalHost* terminalHost = nullptr;
    // The window's container shells, one per Runner, kept for the window's life so each
    // Runner's terminal and session survive its page.
    DockerShellSessionStore* shellSessions = nullptr;
    // The window's configuration editors, one per Runner, kept for the window's life so each
    // Runner's unsaved edits and running actions survive its configuration page.
    ConfigEditorStore* configEditors = nullptr;
    // Makes a new local API secret (restarting a running machine with it) and returns it.
    std::function<QString()> rotateSecret;
    // What the pages' repeated requests wait on; none: real time.
    core::Sleeper* sleeper = nullptr;
    // Whether hosting is ready, and the whole Runner list (every state), at build time.
    bool hostingReady = false;
    QList<BucketSummary> buckets;

    // The `publicURL` of the account's link now; none without a link or account model. A page
    // that shows it follows VelmoraModel::linkChanged itself.
    std::optional<QString> publicURL() const;
};

// The page to build: the selection and, for the Runner pages, the Runner's current entry
// of the list and the callbacks that move the selection.
struct DetailRoute {
    SidebarSelection selection;
    const BucketSummary* bucket = nullptr; // Runner pages only; valid during the build
    RunnerPageActions actions;             // Runner pages only
};

// Builds one page; the router owns what it returns.
using DetailPageBuilder =
    std::function<QWidget*(const DetailPageContext& context, const DetailRoute& route)>;

// How each page is built; an empty builder gives an empty page with the page's title. Each
// page takes from the context what it is built with:
//   runtime          model, runtimeModel, preferences ("autoStartOstrel")
//   terminal         model, runtimeModel, terminalHost
//   mcpServer        hostingReady, publicURL(), rotateSecret
//   activityLog      model
//   velmora          velmoraModel, hostingReady, buckets
//   velmoraEmail     velmoraModel, model, hostingReady
//   cavrel           nothing
//   bucket           model, velmoraModel, protection, desktop, sleeper; the route's Runner and
//                    deleted
//   bucketConfig     model, velmoraModel, protection, configEditors; the route's Runner,
//                    openLogs and deleted
//   bucketLogs       model; the route's Runner and openConfig
//   bucketTerminal   model, shellSessions; the route's Runner
struct DetailPages {
    DetailPageBuilder runtime;
    DetailPageBuilder terminal;
    DetailPageBuilder mcpServer;
    DetailPageBuilder activityLog;
    DetailPageBuilder velmora;
    DetailPageBuilder velmoraEmail;
    DetailPageBuilder cavrel;
    DetailPageBuilder bucket;
    DetailPageBuilder bucketConfig;
    DetailPageBuilder bucketLogs;
    DetailPageBuilder bucketTerminal;
};

// The main window's detail column: shows exactly one page for the window's selection. A Runner
// page is built for the first Runner of the list with the selected id and is built anew (fresh
// view state) when the selection moves to another Runner or another of its pages; while the
// Runner is missing from the list the empty state shows.
class DetailRouter final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* emptyStateTitle = "Select Velmora, Ostrel, or a Runner";

    explicit DetailRouter(DetailPages pages, DetailPageContext context = {},
                          QWidget* parent = nullptr);

    // What the next page is built with.
    const DetailPageContext& context() const { return m_context; }

    const std::optional<SidebarSelection>& selection() const { return m_selection; }
    void setSelection(const std::optional<SidebarSelection>& selection);
    void setBuckets(const QList<BucketSummary>& buckets);
    void setHostingReady(bool ready);

    // The page on show (the empty state included).
    QWidget* currentPage() const { return m_page; }
    // The title the current page sets for the window, if any.
    std::optional<QString> title() const;

signals:
    // A page asked to move the selection; the window decides and calls setSelection.
    void selectionRequested(const app::SidebarSelection& selection);
    void titleChanged();

private:
    void route();
    QWidget* build(const SidebarSelection& selection, const BucketSummary* bucket);
    void showEmptyState();
    void showPage(QWidget* page, std::optional<SidebarSelection> key);

    DetailPages m_pages;
    DetailPageContext m_context;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_page;
    // The selection the current page was built for; none for the empty state.
    std::optional<SidebarSelection> m_pageKey;
    std::optional<SidebarSelection> m_selection;
    // The title last announced through titleChanged.
    std::optional<QString> m_shownTitle;
};

} // namespace app
