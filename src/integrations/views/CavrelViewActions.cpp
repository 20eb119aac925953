// The design tool page's operations. Each sets its busy flag at once and runs its work as a
// task that outlives the page if need be: after every wait it finds out whether the page is
// still there before it writes the outcome.
#include "CavrelView.h"

#include "IntegrationCard.h"

#include "core/Detach.h"
#include "integrations/CavrelErrors.h"
#include "integrations/CavrelPlugin.h"

#include <QMetaObject>

namespace {

// Leaves missingTools at its default of false; the install task sets it afterwards for the one
// kind of error that needs it.
CavrelView::Result failureResult(const core::Error& error)
{
    return {false, error.description()};
}

} // namespace

// The tasks are static and take their arguments by value, so the coroutine holds its own copies
// and never depends on a page that may be gone. The shared Install keeps the installer alive until
// the task ends, and Page turns null when the page is destroyed.
struct CavrelViewActions {
    using Install = std::shared_ptr<CavrelSourceInstall>;
    using Page = QPointer<CavrelView>;

    // Reads the disk afresh instead of using the page's fields, which may date from an earlier
    // refresh(). Installing and starting count as one operation: a failed start is reported as a
    // failure of the whole.
    static QCoro::Task<void> installAndLaunch(Page page, Install install)
    {
        const bool cloned = install->isCloned();
        const bool complete = install->isWorkingTreeComplete();
        std::optional<CavrelView::Result> failure;
        try {
            co_await install->install(
                install->missingPrerequisites(), cloned, complete, [page](const QString& phase) {
                    if (!page)
                        return;
                    // Makes the change in the page's own thread: at once if the report comes from
                    // there, otherwise queued. The page is tested before its pointer is used, and
                    // again when the change runs.
                    QMetaObject::invokeMethod(page.data(), [page, phase] {
                        if (!page)
                            return;
                        page->m_installPhase = phase;
                        page->render();
                    });
                });
            co_await install->start();
        } catch (const CavrelInstallError& error) {
            // This handler has to stand before the one for core::Error, which would otherwise take
            // the error first and lose its kind. The mark lets refresh() drop the message once the
            // prerequisites card can tell it.
            failure = failureResult(error);
            failure->missingTools =
                error.kind() == CavrelInstallError::Kind::missingPrerequisites;
        } catch (const core::Error& error) {
            failure = failureResult(error);
        }
        if (!page)
            co_return;
        page->m_installingApp = false;
        if (failure) {
            page->m_appInstallResult = failure;
            page->render();
            co_return;
        }
        // An empty text leaves the wording to the label's own success text.
        page->m_appInstallResult = CavrelView::Result{true, {}};
        const bool nowCloned = install->isCloned();
        const bool nowComplete = install->isWorkingTreeComplete();
        page->m_cloned = nowCloned;
        page->m_installed = CavrelSourceInstall::isInstalled(nowCloned, nowComplete);
        page->m_needsRepair = CavrelSourceInstall::needsRepair(nowCloned, nowComplete);
        page->render();
    }

    // A failure goes into the install result, which the installed card shows under its buttons. A
    // success writes no result, since CavrelView::launch() has already cleared the old one.
    static QCoro::Task<void> launch(Page page, Install install)
    {
        std::optional<CavrelView::Result> failure;
        try {
            co_await install->start();
        } catch (const core::Error& error) {
            failure = failureResult(error);
        }
        if (!page)
            co_return;
        page->m_launching = false;
        if (failure)
            page->m_appInstallResult = failure;
        page->render();
    }

    static QCoro::Task<void> restart(Page page, Install install)
    {
        CavrelView::Result result{true, {}};
        try {
            co_await install->restart();
        } catch (const core::Error& error) {
            result = failureResult(error);
        }
        if (!page)
            co_return;
        page->m_restartResult = result;
        page->m_restarting = false;
        page->render();
    }

    // The file path and the secret's function come in as copies, because they are used after the
    // wait, when the page may be gone. The credentials are written before the page is looked for,
    // so closing the page doesn't leave the plugin unconnected.
    static QCoro::Task<void> installPlugin(Page page, Install install, QString connectionFile,
                                           std::function<QString()> currentSecret)
    {
        std::optional<CavrelView::Result> failure;
        try {
            co_await install->installPlugin(install->isCloned(), install->isWorkingTreeComplete(),
                                            install->isCLIBuilt());
            // Reached only if the plugin went in, as a failure above jumps past it. The secret is
            // asked for after the wait, so the one in use by then is written.
            CavrelPlugin::configureOstrelCredentials(connectionFile,
                                                     currentSecret ? currentSecret() : QString());
        } catch (const core::Error& error) {
            failure = failureResult(error);
        }
        if (!page)
            co_return;
        if (failure) {
            page->m_pluginResult = failure;
        } else {
            page->m_pluginResult = CavrelView::Result{true, {}};
            page->m_pluginLooksInstalled = install->isPluginInstalled();
            page->m_credentialsLookConfigured = CavrelPlugin::ostrelCredentialsLookConfigured(
                connectionFile, currentSecret ? currentSecret() : QString());
        }
        page->m_installingPlugin = false;
        page->render();
    }

    // The result starts out as a failure, and both paths replace it.
    static QCoro::Task<void> verify(Page page, Install install)
    {
        CavrelView::Result result;
        try {
            const QString output = co_await install->verifyPluginInstall(
                install->isCloned(), install->isWorkingTreeComplete(), install->isCLIBuilt());
            // Output of "ok\n" is shown as "ok"; output of blanks alone becomes empty, and the
            // page then shows its own success text.
            result = {true, output.trimmed()};
        } catch (const core::Error& error) {
            result = failureResult(error);
        }
        if (!page)
            co_return;
        page->m_verifyResult = result;
        page->m_verifying = false;
        page->render();
    }

    static QCoro::Task<void> removePlugin(Page page, Install install, QString connectionFile,
                                          std::function<QString()> currentSecret)
    {
        std::optional<CavrelView::Result> failure;
        try {
            co_await install->removePlugin(install->isCloned(), install->isWorkingTreeComplete(),
                                           install->isCLIBuilt());
        } catch (const core::Error& error) {
            failure = failureResult(error);
        }
        if (!page)
            co_return;
        if (failure) {
            page->m_removePluginResult = failure;
        } else {
            page->m_removePluginResult = CavrelView::Result{true, {}};
            // Earlier install and verify messages speak of a plugin that has now been removed.
            // After a failed removal they stay.
            page->m_verifyResult.reset();
            page->m_pluginResult.reset();
            page->m_pluginLooksInstalled = install->isPluginInstalled();
            // This task does not write the connection file itself, so the credentials may still
            // look configured; step 2 then returns to its plain title because the plugin is
            // missing.
            page->m_credentialsLookConfigured = CavrelPlugin::ostrelCredentialsLookConfigured(
                connectionFile, currentSecret ? currentSecret() : QString());
        }
        page->m_removingPlugin = false;
        page->render();
    }

    // The desktop is a plain pointer used by a task that can outlast the page, so it has to live
    // until the task ends.
    static QCoro::Task<void> removeApp(Page page, Install install, platform::Desktop* desktop)
    {
        CavrelView::Result result{true, {}};
        try {
            co_await install->removeCheckout(install->isCloned(), *desktop);
        } catch (const core::Error& error) {
            result = failureResult(error);
        }
        if (!page)
            co_return;
        page->m_removeAppResult = result;
        if (result.succeeded) {
            // What an earlier install, start or restart of the copy now gone said is over.
            page->m_appInstallResult.reset();
            page->m_restartResult.reset();
            const bool cloned = install->isCloned();
            const bool complete = install->isWorkingTreeComplete();
            page->m_cloned = cloned;
            page->m_installed = CavrelSourceInstall::isInstalled(cloned, complete);
            page->m_needsRepair = CavrelSourceInstall::needsRepair(cloned, complete);
            page->m_pluginLooksInstalled = install->isPluginInstalled();
        }
        page->m_removingApp = false;
        page->render();
    }
};

// Old results go first, so "Moved to the Trash." doesn't stand under a new install. With the phase
// cleared, the bar starts at 100 of 1000 under the caption "Installing…".
void CavrelView::installAndLaunch()
{
    m_installingApp = true;
    m_installPhase.clear();
    m_appInstallResult.reset();
    m_removeAppResult.reset();
    render();
    // Started last: a QCoro task runs at once up to its first real wait, so clearing fields after
    // this call could wipe the outcome of one that fails immediately. The other operations keep
    // the same order.
    core::detach(CavrelViewActions::installAndLaunch(this, m_install), "installing Cavrel");
}

void CavrelView::launch()
{
    m_launching = true;
    m_appInstallResult.reset();
    render();
    core::detach(CavrelViewActions::launch(this, m_install), "starting Cavrel");
}

// Clearing the old result keeps an earlier "Restarted." from showing while this restart is still
// running.
void CavrelView::restart()
{
    m_restarting = true;
    m_restartResult.reset();
    render();
    core::detach(CavrelViewActions::restart(this, m_install), "restarting Cavrel");
}

void CavrelView::installPlugin()
{
    m_installingPlugin = true;
    m_pluginResult.reset();
    render();
    core::detach(CavrelViewActions::installPlugin(this, m_install,
                                                  m_dependencies.connectionFilePath,
                                                  m_dependencies.currentSecret),
                 "installing Cavrel's plugin");
}

void CavrelView::verifyInstall()
{
    m_verifying = true;
    m_verifyResult.reset();
    render();
    core::detach(CavrelViewActions::verify(this, m_install), "checking Cavrel's plugin");
}

void CavrelView::removePlugin()
{
    m_removingPlugin = true;
    m_removePluginResult.reset();
    render();
    core::detach(CavrelViewActions::removePlugin(this, m_install,
                                                 m_dependencies.connectionFilePath,
                                                 m_dependencies.currentSecret),
                 "removing Cavrel's plugin");
}

// Only the removal's own result is cleared now; the install and restart messages go once the copy
// has really been removed.
void CavrelView::removeApp()
{
    m_removingApp = true;
    m_removeAppResult.reset();
    render();
    core::detach(CavrelViewActions::removeApp(this, m_install, m_dependencies.desktop),
                 "removing Cavrel");
}

// The first render() turns the tool's button to "Copied!", and the one after 1.5 seconds turns it
// back to "Copy". Passing the page ties the delayed call to it.
void CavrelView::copyCommand(const QString& tool)
{
    IntegrationStyle::copyToClipboard(CavrelSourceInstall::installCommand(tool));
    m_copiedPrereq = tool;
    render();
    IntegrationStyle::clearLater(m_sleeper, std::chrono::milliseconds(1500), this, [this] {
        m_copiedPrereq.reset();
        render();
    });
}
