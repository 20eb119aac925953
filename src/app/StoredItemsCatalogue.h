#pragma once

#include "core/StoredItems.h"

namespace app {

// The application shell's own settings (appearance, beta updates, crash reporting, the armed
// reset).
core::StoredItems appStoredItems();

// Everything the application keeps on this computer outside its folders, as each subsystem
// declares it: every setting and every keyring item, the keyring items in the order the
// uninstaller removes them. The reset, the uninstaller and the diagnostics report read it.
core::StoredItems storedItems();

} // namespace app
