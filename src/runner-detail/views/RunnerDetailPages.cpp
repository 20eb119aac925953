/*
 * Makes the two page offers for a Runner: its overview and its configuration page. Each offer
 * carries a build function that runs later and turns the window's context and the route into a
 * widget. It answers null when the context or the route lacks something the page cannot do
 * without. Both pages get the same follow-up for a deleted Runner.
 */
#include "RunnerDetailPages.h"

#include "BucketConfigDetail.h"
#include "BucketDetail.h"

#include "account-model/ProtectionModel.h"
#include "account-ui/views/AccountPages.h"
#include "hosting/RuntimeModel.h"
#include "runner-detail/BucketDetailController.h"

#include <QPointer>

namespace pages {

namespace {

// What a Runner page does once its Runner is deleted: the Runner's protection switches go with
// it, as after a delete from the sidebar, then the route's own follow-up.
std::function<void()> afterRunnerDeleted(const DetailPageContext& context, const DetailRoute& route)
{
    // Everything is captured by value, so the follow-up still works after the context and the
    // route are gone. The id is read right here, so `route.bucket` must not be null; both builders
    // check it first.
    return [protection = QPointer(context.protection), id = route.bucket->id,
            deleted = route.actions.deleted] {
        // The QPointer is null in a window without a protection model, and turns null if the model
        // is destroyed before the Runner is deleted.
        if (protection)
            protection->remove(id);
        if (deleted)
            deleted();
    };
}

} // namespace

DetailPageOffer bucket()
{
    DetailPageOffer offer{QStringLiteral("bucket"),
                          {},
                          QStringLiteral("BucketDetail"),
                          DetailPageOffer::WindowTitle::runnerName,
                          {}};
    // Its status loop waits on the window's sleeper.
    offer.build = [](const DetailPageContext& context, const DetailRoute& route) -> QWidget* {
        // The sleeper is required on this page because the controller takes it by reference.
        if (!context.model || !context.velmoraModel || !context.sleeper || !route.bucket)
            return nullptr;
        auto controller = std::make_shared<BucketDetailController>(
            *context.model, *context.velmoraModel, *route.bucket, *context.sleeper,
            afterRunnerDeleted(context, route));
        BucketDetail::Options options;
        // Captures the context by copy, since the section can be asked for after this build call
        // has returned and its reference has ended.
        options.protectionSection = [context](BucketDetailController& runner) {
            return protectionSection(context, runner.bucket().id);
        };
        return new BucketDetail(std::move(controller), context.desktop, std::move(options));
    };
    return offer;
}

DetailPageOffer bucketConfig(core::ProcessRunner& processes, EditorPanelsForWindow panels)
{
    DetailPageOffer offer{QStringLiteral("bucketConfig"),
                          {},
                          QStringLiteral("BucketConfigDetail"),
                          DetailPageOffer::WindowTitle::none,
                          {}};
    offer.build = [&processes, panels](const DetailPageContext& context,
                                       const DetailRoute& route) -> QWidget* {
        // Unlike the overview, this page is built without a sleeper too: it is only handed on as a
        // pointer.
        if (!context.model || !context.velmoraModel || !context.preferences || !route.bucket)
            return nullptr;
        BucketConfigDetail::Options options;
        options.preferences = context.preferences;
        options.desktop = context.desktop;
        options.sleeper = context.sleeper;
        options.processes = &processes;
        if (panels)
            options.panels = panels(context.sleeper);
        options.editors = context.configEditors;
        // The application's setup log notes a reservation the file could not keep.
        if (context.runtimeModel)
            options.setupLog = &context.runtimeModel->setupLog();
        return new BucketConfigDetail(*context.model, *context.velmoraModel, *route.bucket,
                                      context.protection, route.actions.openLogs,
                                      afterRunnerDeleted(context, route), std::move(options));
    };
    return offer;
}

} // namespace pages
