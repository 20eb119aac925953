#pragma once

#include "platform/SecretStore.h"

#include <chrono>
#include <memory>

namespace platform {

// SecretStore over the freedesktop Secret Service (gnome-keyring, KWallet …) through
// libsecret. Items carry the attributes "service" and "account" under the schema
// "io.velmora.GenericPassword", live in the default collection (the login keyring) and hold
// the caller's bytes unchanged, so binary data round-trips.
//
// A keyring can take any time to answer: the service may never come up on the session bus,
// or an unlock or create prompt may wait for a person. So every call runs on a private worker
// thread and the caller waits at most `timeout`; past it the call reads as Failed and the
// caller goes on. The late call is left running (a prompt stays up for the person to answer)
// and, while it runs, later calls fail at once instead of queueing behind it. Destroying the
// store cancels a call still running, which dismisses its prompt, and never waits for it.
//
// A missing item reads as NotFound; a service that cannot be reached, refuses, stays locked or
// does not answer in time reads as Failed with the reason.
class LibsecretStore final : public SecretStore {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{2000};

    explicit LibsecretStore(std::chrono::milliseconds timeout = defaultTimeout);
    ~LibsecretStore() override;
    LibsecretStore(const LibsecretStore&) = delete;
    LibsecretStore& operator=(const LibsecretStore&) = delete;

    ReadResult read(const QString& service, const QString& account) const override;
    WriteResult write(const QString& service, const QString& account,
                      const QByteArray& data) override;
    WriteResult remove(const QString& service, const QString& account) override;
    std::optional<QString> firstAccount(const QString& service) const override;
    WriteResult removeAll(const QString& service) override;

    struct Worker;

private:
    std::chrono::milliseconds m_timeout;
    std::shared_ptr<Worker> m_worker;
};

} // namespace platform
