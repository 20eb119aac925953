/*
 * Turns the catalogue's keyring declarations into the texts now stored under them, looking the
 * items up one after another on the caller's thread.
 */
#include "KeyringItems.h"

#include "StoredItemsCatalogue.h"

#include "platform/SecretStore.h"

namespace app {

core::KeyringItems keyringItems()
{
    return storedItems().keyringItems;
}

QStringList storedKeyringValues(const platform::SecretStore& secrets)
{
    QStringList values;
    for (const core::KeyringItem& item : keyringItems()) {
        QString account = item.account;
        // An item declared without an account takes the first one found for its service; if there
        // is none, the second check skips the item.
        if (account.isEmpty())
            account = secrets.firstAccount(item.service).value_or(QString());
        if (account.isEmpty())
            continue;
        const platform::SecretStore::ReadResult read = secrets.read(item.service, account);
        if (read.ok() && !read.data.isEmpty())
            values.append(QString::fromUtf8(read.data));
    }
    return values;
}

} // namespace app
