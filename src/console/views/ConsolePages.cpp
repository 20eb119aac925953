/*
 * Builds the offers from which the console's hosting pages are made. Each function fills in an
 * identifier, titles and a class name, then a build callback that creates the widget later, from
 * the context and route of that moment. A callback returns null when something its page would
 * dereference is missing.
 */
#include "ConsolePages.h"

#include "DockerShellView.h"
#include "OstrelTerminalPage.h"
#include "RuntimeView.h"

#include "hosting/RuntimeModel.h"

namespace pages {

DetailPageOffer runtime(StoragePanels storage)
{
    DetailPageOffer offer{QStringLiteral("runtime"),
                          QStringLiteral("Ostrel"),
                          QStringLiteral("RuntimeView"),
                          DetailPageOffer::WindowTitle::pageTitle,
                          {}};
    // The panels are captured by value because this callback can run after runtime() has returned
    // and its parameter is gone.
    offer.build = [storage](const DetailPageContext& context, const DetailRoute&) -> QWidget* {
        if (!context.runtimeModel || !context.preferences)
            return nullptr;
        RuntimeView::Options options;
        options.preferences = context.preferences;
        options.hostMemoryBytes = context.runtimeModel->hostMemoryBytes();
        // The view's callback takes just the model, so the preferences are bound in here by value
        // and the context reference need not outlast this call. An empty card leaves the option
        // unset.
        if (storage.card)
            options.storageCard = [card = storage.card, preferences = context.preferences](
                                      AppModel& model) { return card(model, preferences); };
        if (storage.moveView)
            options.storageMoveView =
                [moveView = storage.moveView,
                 preferences = context.preferences](const StorageMoveOptions& move) -> QWidget* {
                return moveView(move.hostingRunning, move.isHostingLive, preferences);
            };
        return new RuntimeView(*context.runtimeModel, context.model, std::move(options));
    };
    return offer;
}

DetailPageOffer terminal()
{
    DetailPageOffer offer{QStringLiteral("terminal"),
                          QStringLiteral("Terminal"),
                          QStringLiteral("OstrelTerminalPage"),
                          DetailPageOffer::WindowTitle::pageTitle,
                          {}};
    offer.build = [](const DetailPageContext& context, const DetailRoute&) -> QWidget* {
        // The model is passed on as a pointer, so it is not tested here; the other two are
        // dereferenced.
        if (!context.runtimeModel || !context.terminalHost)
            return nullptr;
        return new OstrelTerminalPage(*context.runtimeModel, context.model, *context.terminalHost);
    };
    return offer;
}

DetailPageOffer bucketTerminal()
{
    // The offer has no title of its own: the Runner is known only once build gets its route, and
    // the view then sets its window title from that Runner's display name.
    DetailPageOffer offer{QStringLiteral("bucketTerminal"),
                          {},
                          QStringLiteral("DockerShellView"),
                          DetailPageOffer::WindowTitle::none,
                          {}};
    offer.build = [](const DetailPageContext& context, const DetailRoute& route) -> QWidget* {
        if (!context.model || !context.shellSessions || !route.bucket)
            return nullptr;
        return new DockerShellView(*route.bucket, *context.model, *context.shellSessions);
    };
    return offer;
}

} // namespace pages
