#pragma once

#include "platform/SecretStore.h"

namespace platform {

// SecretStore over the freedesktop Secret Service (gnome-keyring, KWallet …) through
// libsecret's synchronous API. Items carry the attributes "service" and "account" under the
// schema "io.velmora.GenericPassword", live in the default collection (the login keyring)
// and hold the caller's bytes unchanged, so binary data round-trips.
//
// Every call talks to the service over D-Bus and blocks; call it off the GUI thread when
// the keyring may have to prompt. A missing item reads as NotFound; a service that cannot be
// reached, refuses or stays locked reads as Failed with the service's reason.
class LibsecretStore final : public SecretStore {
public:
    ReadResult read(const QString& service, const QString& account) const override;
    WriteResult write(const QString& service, const QString& account,
                      const QByteArray& data) override;
    WriteResult remove(const QString& service, const QString& account) override;
    std::optional<QString> firstAccount(const QString& service) const override;
    WriteResult removeAll(const QString& service) override;
};

} // namespace platform
