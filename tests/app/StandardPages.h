#pragma once

// The detail pages of the application's windows in tests.

#include "app/views/PageBuilders.h"

namespace apptest {

// The pages the application's features offer, as the composition root gives them, over a
// compose editor without templates, AI or library.
// With `storage`, the hosting page has its storage card and storage-location panel.
inline app::DetailPages standardPages(core::ProcessRunner& processes,
                                      app::pages::RuntimeStorage storage = {})
{
    app::DetailPages pages;
    pages.runtime = app::pages::runtime(storage);
    pages.terminal = app::pages::terminal();
    pages.bucketTerminal = app::pages::bucketTerminal();
    pages.bucket = app::pages::bucket();
    pages.bucketConfig = app::pages::bucketConfig(processes, {});
    pages.activityLog = app::pages::activityLog();
    pages.velmora = app::pages::velmora();
    pages.velmoraEmail = app::pages::velmoraEmail();
    pages.bucketLogs = app::pages::bucketLogs({});
    return pages;
}

} // namespace apptest
