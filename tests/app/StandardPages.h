#pragma once

// The detail pages of the application's windows in tests.

#include "account-ui/views/AccountPages.h"
#include "app/views/DetailRouter.h"
#include "assist/views/AssistPages.h"
#include "compose-source/views/ComposeSourcePanels.h"
#include "console/views/ConsolePages.h"
#include "runner-detail/views/RunnerDetailPages.h"

namespace apptest {

// The pages the application's features offer, as the composition root gives them, over a
// compose editor without templates, AI or library.
// With `storage`, the hosting page has its storage card and storage-location panel.
inline app::DetailPages standardPages(core::ProcessRunner& processes,
                                      pages::RuntimeStorage storage = {})
{
    return {pages::runtime(pages::storagePanels(storage)),
            pages::terminal(),
            pages::bucketTerminal(),
            pages::bucket(),
            pages::bucketConfig(processes, pages::composeSource({})),
            pages::activityLog(),
            pages::velmora(),
            pages::velmoraEmail(),
            pages::bucketLogs({})};
}

} // namespace apptest
