#pragma once

// Values planted under every declared setting and keyring item, for the tests of what the
// reset, the uninstaller and the diagnostics report do with them.

#include "core/StoredItems.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"

#include <QJsonObject>

namespace apptest {

// Stores a value of its declared type under each setting's key.
inline void plantSettings(const core::SettingItems& settings, platform::Preferences& preferences)
{
    using Kind = core::SettingItem::Kind;
    for (const core::SettingItem& setting : settings) {
        switch (setting.kind) {
        case Kind::truthValue:
            preferences.setBool(setting.key, true);
            break;
        case Kind::integer:
            preferences.setInteger(setting.key, 7);
            break;
        case Kind::real:
            preferences.setReal(setting.key, 1.5);
            break;
        case Kind::text:
            preferences.setText(setting.key, QStringLiteral("planted"));
            break;
        case Kind::bytes:
            preferences.setBytes(setting.key, "planted");
            break;
        case Kind::dictionary:
            preferences.setDictionary(setting.key,
                                      {{QStringLiteral("planted"), QStringLiteral("x")}});
            break;
        }
    }
}

// The account a planted item is kept under: its own, or one for a service of one item per
// account.
inline QString plantedAccount(const core::KeyringItem& item)
{
    return item.account.isEmpty() ? QStringLiteral("planted-account") : item.account;
}

// A value no report may show.
inline QByteArray plantedSecret(const core::KeyringItem& item)
{
    return "s3cret-planted-" + item.service.toUtf8();
}

// Writes each item; whether every write worked.
inline bool plantKeyringItems(const core::KeyringItems& items, platform::SecretStore& keyring)
{
    bool ok = true;
    for (const core::KeyringItem& item : items)
        ok = keyring.write(item.service, plantedAccount(item), plantedSecret(item)).ok && ok;
    return ok;
}

inline bool holds(const core::KeyringItem& item, const platform::SecretStore& keyring)
{
    return keyring.read(item.service, plantedAccount(item)).ok();
}

} // namespace apptest
