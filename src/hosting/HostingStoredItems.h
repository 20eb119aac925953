#pragma once

#include "core/StoredItems.h"
#include "platform/Setting.h"

namespace hosting {

// Whether hosting starts on its own when a main window opens ("autoStartOstrel"): on unless a
// truth value false is stored.
platform::Setting<bool> autoStartSetting();

// The machine's memory in whole gigabytes ("guestMemoryGB", MemorySettings::defaultGB when
// absent); MemorySettings reads it for a start, clamped to what the host allows.
platform::Setting<qint64> memorySetting();

// The local API secret (see OstrelSecret).
core::KeyringItems keyringItems();

// The settings and keyring items above.
core::StoredItems storedItems();

} // namespace hosting
