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

// A preference as a catalogue lists it: its key and the type of value it holds (the
// declaration itself is a platform::Setting in its subsystem).
struct SettingItem {
    enum class Kind { truthValue, integer, real, text, bytes, dictionary };
    QString key;
    Kind kind = Kind::text;

    bool operator==(const SettingItem&) const = default;
};

using SettingItems = QList<SettingItem>;

// What one subsystem keeps on this computer outside its files: its preferences and its keyring
// items. The application joins every subsystem's into one catalogue.
struct StoredItems {
    SettingItems settings;
    KeyringItems keyringItems;

    StoredItems& operator+=(const StoredItems& other)
    {
        settings += other.settings;
        keyringItems += other.keyringItems;
        return *this;
    }
    friend StoredItems operator+(StoredItems left, const StoredItems& right)
    {
        left += right;
        return left;
    }
};

} // namespace core
