#pragma once

#include "storage-ui/views/StoragePanels.h"
#include "widgets/DetailPage.h"

// The hosting pages the console offers the main window.
namespace pages {

// "runtime": the machine's page, with the storage card and storage-location panel `storage`
// makes (none when empty).
DetailPageOffer runtime(StoragePanels storage = {});
// "terminal": the machine's console.
DetailPageOffer terminal();
// "bucketTerminal": a docker Runner's container shell.
DetailPageOffer bucketTerminal();

} // namespace pages
