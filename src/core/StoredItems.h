#pragma once

#include <QList>
#include <QString>

namespace core {

// A keyring item the application keeps, as its subsystem declares it: the reset and the
// uninstaller remove what the declarations list, and diagnostics mask what they hold.
struct KeyringItem {
    QString service;
    // Empty: one item per account of the service (a vendor, a volume).
    QString account;
    // The destructive reset removes it; otherwise only the uninstaller does.
    bool removedByReset = false;

    bool operator==(const KeyringItem&) const = default;
};

using KeyringItems = QList<KeyringItem>;

} // namespace core
