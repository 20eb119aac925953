/*
 * Turns the account views into pages the router can offer, and builds the protection section of a
 * Runner's overview. Each page class joins a view with DetailPageUpdates, so hosting and
 * Runner-list changes that arrive after construction go straight to the view's setters. The offers
 * carry a builder function rather than a finished page, and both builders return null when the
 * context has no account model.
 */
#include "AccountPages.h"

#include "ProjectEmailView.h"
#include "RunnerProtectionViews.h"
#include "VelmoraView.h"

#include "account-model/VelmoraModel.h"
#include "platform/Desktop.h"
#include "runners/AppModel.h"

#include <QPointer>

namespace pages {

namespace {

// The account screen, told of hosting and of the Runner list by the router.
class VelmoraPage final : public VelmoraView, public DetailPageUpdates {
public:
    using VelmoraView::VelmoraView;
    void hostingReadyChanged(bool ready) override { setHostingReady(ready); }
    void bucketsChanged(const QList<BucketSummary>& buckets) override { setBuckets(buckets); }
};

class ProjectEmailPage final : public ProjectEmailView, public DetailPageUpdates {
public:
    using ProjectEmailView::ProjectEmailView;
    void hostingReadyChanged(bool ready) override { setHostingReady(ready); }
    void bucketsChanged(const QList<BucketSummary>& buckets) override { setBuckets(buckets); }
};

QWidget* buildVelmoraPage(const DetailPageContext& context, const DetailRoute&)
{
    if (!context.velmoraModel)
        return nullptr;
    VelmoraView::Options options;
    options.sleeper = context.sleeper;
    // Without a desktop, openURL stays unset. The lambda holds the raw pointer, so the desktop has
    // to outlive the page.
    if (platform::Desktop* desktop = context.desktop)
        options.openURL = [desktop](const QUrl& url) { desktop->openUrl(url); };
    return new VelmoraPage(*context.velmoraModel, context.hostingReady, context.buckets,
                           std::move(options));
}

QWidget* buildProjectEmailPage(const DetailPageContext& context, const DetailRoute&)
{
    if (!context.velmoraModel)
        return nullptr;
    ProjectEmailView::Options options;
    options.sleeper = context.sleeper;
    // This constructor takes the Runner list before the hosting flag, the reverse of VelmoraPage
    // above.
    return new ProjectEmailPage(*context.velmoraModel, context.buckets, context.hostingReady,
                                std::move(options));
}

} // namespace

DetailPageOffer velmora()
{
    return {QStringLiteral("velmora"), QStringLiteral("Velmora"), QStringLiteral("VelmoraView"),
            DetailPageOffer::WindowTitle::pageTitle, buildVelmoraPage};
}

DetailPageOffer velmoraEmail()
{
    return {QStringLiteral("velmoraEmail"), QStringLiteral("Project Email"),
            QStringLiteral("ProjectEmailView"), DetailPageOffer::WindowTitle::pageTitle,
            buildProjectEmailPage};
}

QWidget* protectionSection(const DetailPageContext& context, const QString& bucketId)
{
    if (!context.velmoraModel || !context.protection)
        return nullptr;
    auto* section =
        new RunnerProtectionSection(*context.protection, bucketId, LiveAppToggleInputs{});
    QPointer<AppModel> model(context.model);
    // The callback reads the Runner list anew at each call. It holds a QPointer, so once the
    // AppModel is destroyed, or when the context had none, the answer is an empty list.
    section->follow(*context.velmoraModel, [model] {
        QStringList ids;
        if (model)
            for (const BucketSummary& bucket : model->buckets())
                ids.append(bucket.id);
        return ids;
    });
    return section;
}

} // namespace pages
