#pragma once

#include "core/StoredItems.h"
#include "platform/Setting.h"

namespace hosting {

// Whether hosting starts on its own when a main window opens ("autoStartOstrel"): on unless a
// truth value false is stored.
platform::Setting<bool> autoStartSetting();

// The local API secret (see OstrelSecret).
core::KeyringItems keyringItems();

} // namespace hosting
