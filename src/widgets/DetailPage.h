#pragma once

#include "guest-api/BucketRecords.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;
class ConfigEditorStore;
class DockerShellSessionStore;
class OstrelTerminalHost;
class ProtectionModel;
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

// The page contract between the features and the main window's detail column. A feature's
// views library offers its pages as `DetailPageOffer`s; the shell only gathers the offers and
// shows the one the selection names, so adding a page touches no switch in the shell.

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
};

// The page to build: its name and, for the Runner pages, the Runner's current entry of the
// list and the callbacks that move the selection.
struct DetailRoute {
    QString page;
    const BucketSummary* bucket = nullptr; // Runner pages only; valid during the build
    RunnerPageActions actions;             // Runner pages only
};

// Builds one page; the router owns what it returns. Null: the page cannot be built with this
// context, and its stand-in shows.
using DetailPageBuilder =
    std::function<QWidget*(const DetailPageContext& context, const DetailRoute& route)>;

// One page a feature offers: its name (the window's selection names it), how it is built, and
// how it is titled.
struct DetailPageOffer {
    // How the window is titled while the page shows.
    enum class WindowTitle {
        none,       // the window's own title
        pageTitle,  // `title`
        runnerName, // the Runner's name (Runner pages)
    };

    QString page;
    // The stand-in shown while the builder is empty or builds nothing: `title` (the Runner's
    // name on a Runner page) under the object name `viewName`.
    QString title;
    QString viewName;
    WindowTitle windowTitle = WindowTitle::none;
    DetailPageBuilder build;
};

// The pages of one main window, by name.
class DetailPages final {
public:
    DetailPages() = default;
    DetailPages(std::initializer_list<DetailPageOffer> offers)
    {
        for (const DetailPageOffer& offer : offers)
            add(offer);
    }

    // Adds the page, or replaces the one of the same name.
    void add(DetailPageOffer offer) { m_offers.insert(offer.page, std::move(offer)); }
    // The page of that name; null when none is offered.
    const DetailPageOffer* find(const QString& page) const
    {
        const auto found = m_offers.constFind(page);
        return found == m_offers.cend() ? nullptr : &found.value();
    }
    // Only a builder, for a page offered already (as a test gives it its own).
    void setBuilder(const QString& page, DetailPageBuilder build)
    {
        if (const auto found = m_offers.find(page); found != m_offers.end())
            found->build = std::move(build);
    }

private:
    QHash<QString, DetailPageOffer> m_offers;
};

// A settings pane a feature offers to the settings window.
using SettingsPaneBuilder = std::function<QWidget*()>;
