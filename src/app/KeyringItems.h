#pragma once

#include "core/StoredItems.h"

#include <QStringList>

namespace platform {
class SecretStore;
}

namespace app {

// Every keyring item the application keeps, as the subsystems declare them, in the order the
// uninstaller removes them.
core::KeyringItems keyringItems();

// What the declared items hold, as text, for a diagnostics report to mask: each item with an
// account, and for a service of one item per account the first item found. Items that are
// absent, empty or unreadable are left out. Each read is a keyring call that may wait.
QStringList storedKeyringValues(const platform::SecretStore& secrets);

} // namespace app
