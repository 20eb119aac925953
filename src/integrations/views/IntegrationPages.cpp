/*
 * Describes the two integration pages to the main window as offers, each with a build function
 * that makes the page on demand. A build function combines the services captured when the offer
 * was made with the context passed for the page, and fills in the view's dependencies from both.
 * The MCP page is wrapped in a small widget that passes on changes of hosting state and public
 * address, and its secret rotation also updates the connection file of the design tool.
 */
#include "IntegrationPages.h"

#include "CavrelView.h"
#include "MCPServerView.h"

#include "account-model/VelmoraModel.h"
#include "core/Error.h"
#include "integrations/CavrelPlugin.h"
#include "platform/Paths.h"

#include <QVBoxLayout>

namespace pages {

namespace {

// Gives no address both without an account model and without a link, so callers need not tell the
// two apart.
std::optional<QString> publicURL(const VelmoraModel* velmoraModel)
{
    if (!velmoraModel)
        return std::nullopt;
    const std::optional<VelmoraLink> link = velmoraModel->link();
    if (!link)
        return std::nullopt;
    return link->publicURL;
}

// The MCP Server page as the detail column shows it: told when hosting becomes ready or not, and
// following the account's public address.
class MCPServerPage final : public QWidget, public DetailPageUpdates {
public:
    MCPServerPage(MCPServerView::Dependencies dependencies, VelmoraModel* velmoraModel)
        : m_view(new MCPServerView(std::move(dependencies), this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_view);
        // Without a model the address stays as it was when the page was built. The view is the
        // connection's context object, so the connection ends with it.
        if (velmoraModel)
            QObject::connect(
                velmoraModel, &VelmoraModel::linkChanged, m_view,
                [this, velmoraModel] { m_view->setPublicURL(publicURL(velmoraModel)); });
    }
    void hostingReadyChanged(bool ready) override { m_view->setHostingReady(ready); }

private:
    MCPServerView* m_view;
};

} // namespace

DetailPageOffer mcpServer(IntegrationServices services)
{
    DetailPageOffer offer{QStringLiteral("mcpServer"),
                          QStringLiteral("MCP Server"),
                          QStringLiteral("MCPServerView"),
                          DetailPageOffer::WindowTitle::none,
                          {}};
    // The services are captured by value, so the offer can build pages after this function has
    // returned.
    offer.build = [services](const DetailPageContext& context, const DetailRoute&) -> QWidget* {
        MCPServerView::Dependencies dependencies;
        dependencies.hostingReady = context.hostingReady;
        dependencies.publicURL = publicURL(context.velmoraModel);
        dependencies.currentSecret = services.currentSecret;
        // Both functions are copied into the lambda, because the page calls it long after the
        // context reference has gone.
        dependencies.rotateSecret = [rotate = context.rotateSecret,
                                     regenerate = services.regenerateSecret] {
            // The window's own rotation is preferred; regenerateSecret is the fallback and must be
            // set whenever the context has none, since calling an empty std::function throws.
            const QString secret = rotate ? rotate() : regenerate();
            try {
                CavrelPlugin::rewriteAfterSecretChange(CavrelPlugin::ostrelConfigPath(), secret);
            } catch (const core::Error& error) {
                // A failed write is only logged. The new secret already exists by then, and the
                // page must receive it or it would go on showing the old one.
                qWarning("Velmora: %s", qUtf8Printable(error.description()));
            }
            return secret;
        };
        dependencies.resourceFolder = services.resourceFolder;
        dependencies.applicationSupport = platform::Paths::applicationSupport();
        // Must not be null: the view dereferences it in its constructor.
        dependencies.sleeper = context.sleeper;
        return new MCPServerPage(std::move(dependencies), context.velmoraModel);
    };
    return offer;
}

DetailPageOffer cavrel(IntegrationServices services)
{
    DetailPageOffer offer{QStringLiteral("cavrel"),
                          QStringLiteral("Cavrel"),
                          QStringLiteral("CavrelView"),
                          DetailPageOffer::WindowTitle::none,
                          {}};
    offer.build = [services](const DetailPageContext& context, const DetailRoute&) -> QWidget* {
        // The page needs both the desktop and a process runner; without either the result is null
        // and the caller gets no page.
        if (!context.desktop || !services.processes)
            return nullptr;
        CavrelView::Dependencies dependencies;
        dependencies.settings = CavrelSourceInstall::standardSettings();
        // Set after the standard settings are assigned, which would otherwise overwrite it.
        dependencies.settings.resourceFolder = services.resourceFolder;
        dependencies.processes = services.processes;
        dependencies.desktop = context.desktop;
        dependencies.currentSecret = services.currentSecret;
        dependencies.connectionFilePath = CavrelPlugin::ostrelConfigPath();
        dependencies.sleeper = context.sleeper;
        return new CavrelView(std::move(dependencies));
    };
    return offer;
}

} // namespace pages
