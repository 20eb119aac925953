#pragma once

#include "widgets/DetailPage.h"

#include <QString>

#include <functional>

namespace core {
class ProcessRunner;
}

// The tool integrations' pages of the main window: the MCP Server page and the design tool's.
namespace pages {

// What both pages are made with; all must outlive every window.
struct IntegrationServices {
    // The local API secret in use.
    std::function<QString()> currentSecret;
    // Makes a new secret where no window can restart hosting with one.
    std::function<QString()> regenerateSecret;
    // Where the application's resources are (the MCP script, the design tool's plugin).
    QString resourceFolder;
    // Installs the design tool; none: its page cannot be built.
    core::ProcessRunner* processes = nullptr;
};

// "mcpServer": the MCP Server page, told when hosting becomes ready or not, and following the
// account's public address. A new local API secret is written into the design tool's
// connection file at once, so its plugin never keeps the old one.
DetailPageOffer mcpServer(IntegrationServices services);
// "cavrel": the design tool's page.
DetailPageOffer cavrel(IntegrationServices services);

} // namespace pages
