/*
 * Makes the factories that turn a page context and a route into a detail page. A builder captures
 * what it was given once and takes the window's own objects from the context at each call; its
 * lambda returns null when something the page requires is absent. The two Velmora builders hand on
 * existing functions instead of wrapping a page themselves. The overview and configuration pages
 * of a Runner share the same follow-up to a deletion.
 */
#include "PageBuilders.h"

#include "AccountPages.h"

#include "account-model/ProtectionModel.h"
#include "assist/views/ActivityLogView.h"
#include "console/views/DockerShellView.h"
#include "console/views/OstrelTerminalPage.h"
#include "console/views/RuntimeView.h"
#include "hosting/RuntimeModel.h"
#include "hosting/SetupLog.h"
#include "runner-detail/BucketDetailController.h"
#include "runner-detail/views/BucketConfigDetail.h"
#include "runner-detail/views/BucketDetail.h"
#include "platform/Paths.h"
#include "storage/EncryptedVolume.h"
#include "storage/RunnerDataFolder.h"
#include "storage-ui/StoreMove.h"
#include "storage-ui/views/StorageCard.h"
#include "storage-ui/views/StorageMoveView.h"

#include <QPointer>

namespace app::pages {

namespace {

// What a Runner page does once its Runner is deleted: the Runner's protection switches go with
// it, as after a delete from the sidebar, then the route's own follow-up.
std::function<void()> afterRunnerDeleted(const DetailPageContext& context, const DetailRoute& route)
{
    // Captures copies rather than the context and route, which are only references here, so the
    // closure can run after both are gone. The bucket is dereferenced at once: callers must have
    // checked that the route has one.
    return [protection = QPointer(context.protection), id = route.bucket->id,
            deleted = route.actions.deleted] {
        // Null when the window had no protection model or when it was destroyed before the
        // deletion came through.
        if (protection)
            protection->remove(id);
        if (deleted)
            deleted();
    };
}

} // namespace

DetailPageBuilder runtime(RuntimeStorage storage)
{
    // The struct of pointers is copied into the builder, and again into the closures below, so
    // what they point to is shared by the pages built from it.
    return [storage](const DetailPageContext& context, const DetailRoute&) -> QWidget* {
        if (!context.runtimeModel || !context.preferences)
            return nullptr;
        RuntimeView::Options options;
        options.preferences = context.preferences;
        options.hostMemoryBytes = context.runtimeModel->hostMemoryBytes();
        // The data folder acts only as a condition here: the card appears when it is set, but the
        // pointer is not passed on.
        if (storage.processes && storage.dataFolder) {
            // The page calls this later, so it keeps the preferences pointer itself instead of a
            // reference to the context.
            options.storageCard = [storage, preferences = context.preferences](AppModel& model) {
                StorageCard::Dependencies dependencies;
                dependencies.preferences = preferences;
                dependencies.protection = {storage.processes, preferences,
                                           platform::Paths::volumesRoot(),
                                           storage::EncryptedVolume::defaultMountPoint()};
                return new StorageCard(model, std::move(dependencies));
            };
        }
        if (storage.processes && storage.storeMove) {
            options.storageMoveView = [storage, preferences = context.preferences](
                                          const StorageMoveOptions& move) -> QWidget* {
                // The store move is one object for all panels made by this builder, while the
                // hosting check comes from the page. It is therefore set before each panel is
                // built on the move.
                storage.storeMove->setHostingLive(move.isHostingLive);
                StorageMoveView::Options panel;
                panel.hostingRunning = move.hostingRunning;
                panel.creation = storage.creation;
                panel.sleeper = storage.sleeper;
                panel.volume = storage.volume;
                panel.authentication = storage.authentication;
                panel.protection = {storage.processes, preferences, platform::Paths::volumesRoot(),
                                    storage::EncryptedVolume::defaultMountPoint()};
                return new StorageMoveView(*storage.storeMove, std::move(panel));
            };
        }
        // The model goes in as a pointer and is not part of the check above, so a page is built
        // without one too.
        return new RuntimeView(*context.runtimeModel, context.model, std::move(options));
    };
}

DetailPageBuilder terminal()
{
    return [](const DetailPageContext& context, const DetailRoute&) -> QWidget* {
        if (!context.runtimeModel || !context.terminalHost)
            return nullptr;
        return new OstrelTerminalPage(*context.runtimeModel, context.model, *context.terminalHost);
    };
}

DetailPageBuilder bucketTerminal()
{
    return [](const DetailPageContext& context, const DetailRoute& route) -> QWidget* {
        if (!context.model || !context.shellSessions || !route.bucket)
            return nullptr;
        return new DockerShellView(*route.bucket, *context.model, *context.shellSessions);
    };
}

DetailPageBuilder bucket()
{
    // Its status loop waits on the window's sleeper.
    return [](const DetailPageContext& context, const DetailRoute& route) -> QWidget* {
        if (!context.model || !context.velmoraModel || !context.sleeper || !route.bucket)
            return nullptr;
        // The controller is made for this one page and moved into it below. The sleeper is passed
        // by reference, which is why this builder requires it while the configuration page does
        // not.
        auto controller = std::make_shared<BucketDetailController>(
            *context.model, *context.velmoraModel, *route.bucket, *context.sleeper,
            afterRunnerDeleted(context, route));
        BucketDetail::Options options;
        // Copies the whole context, since the section is made when the page asks for it, possibly
        // after this call has returned.
        options.protectionSection = [context](BucketDetailController& runner) {
            return buildProtectionSection(context, runner);
        };
        return new BucketDetail(std::move(controller), context.desktop, std::move(options));
    };
}

DetailPageBuilder velmora()
{
    // The function has a builder's signature and needs nothing captured, so it serves as the
    // builder itself.
    return buildVelmoraPage;
}

DetailPageBuilder velmoraEmail()
{
    return buildProjectEmailPage;
}

DetailPageBuilder bucketConfig(core::ProcessRunner& processes, ComposeSourceServices panels)
{
    // Capturing a reference by reference binds to the object it refers to, not to the parameter,
    // so the builder stays valid after this function returns. The panel services are copied.
    return [&processes, panels](const DetailPageContext& context,
                                const DetailRoute& route) -> QWidget* {
        if (!context.model || !context.velmoraModel || !context.preferences || !route.bucket)
            return nullptr;
        // Only the four objects tested above are required; the desktop, sleeper and editors are
        // handed over as the context has them.
        BucketConfigDetail::Options options;
        options.preferences = context.preferences;
        options.desktop = context.desktop;
        options.sleeper = context.sleeper;
        options.processes = &processes;
        // The captured services are const inside this lambda and serve as a template. Filling in a
        // copy keeps one window's sleeper out of the pages of another.
        ComposeSourceServices windowPanels = panels;
        windowPanels.sleeper = context.sleeper;
        options.panels = composeSourcePanels(std::move(windowPanels));
        options.editors = context.configEditors;
        // The application's setup log notes a reservation the file could not keep.
        if (context.runtimeModel)
            options.setupLog = &context.runtimeModel->setupLog();
        return new BucketConfigDetail(*context.model, *context.velmoraModel, *route.bucket,
                                      context.protection, route.actions.openLogs,
                                      afterRunnerDeleted(context, route), std::move(options));
    };
}

DetailPageBuilder activityLog()
{
    return [](const DetailPageContext& context, const DetailRoute&) -> QWidget* {
        return context.model ? new ActivityLogView(*context.model) : nullptr;
    };
}

DetailPageBuilder bucketLogs(BucketLogsDependencies dependencies)
{
    return [dependencies](const DetailPageContext& context, const DetailRoute& route) -> QWidget* {
        if (!context.model || !route.bucket)
            return nullptr;
        // Copied for the same reason as the compose services: with two windows, each log page gets
        // its own window's sleeper and the captured dependencies stay as given.
        BucketLogsDependencies forWindow = dependencies;
        forWindow.sleeper = context.sleeper;
        return new BucketLogsDetail(*context.model, *route.bucket, route.actions.openConfig,
                                    std::move(forWindow));
    };
}

} // namespace app::pages
