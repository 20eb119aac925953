#pragma once

#include "EditorPanels.h"

#include "widgets/DetailPage.h"

namespace core {
class ProcessRunner;
class Sleeper;
} // namespace core

// A Runner's overview and configuration pages, offered to the main window.
namespace pages {

// "bucket": a Runner's overview, with its Backup and Live App switches.
DetailPageOffer bucket();

// The panels other screens offer the configuration editor, made for a window with what its
// pages wait on.
using EditorPanelsForWindow = std::function<EditorPanels(core::Sleeper* sleeper)>;

// "bucketConfig": a Runner's configuration page. The editor runs the Runner's test commands
// through `processes` (which must outlive every window) and shows the panels `panels` makes
// (none when empty).
DetailPageOffer bucketConfig(core::ProcessRunner& processes, EditorPanelsForWindow panels = {});

} // namespace pages
