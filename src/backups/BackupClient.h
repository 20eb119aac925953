#pragma once

// One blueprint backup: the guest encrypts the fleet blueprint to this computer's recipient
// and stages it, the account service hands out one upload address per staged object, the
// guest uploads them, the account service confirms. Strictly in order; the first failure ends
// the run unchanged and nothing is undone.

#include "BackupTransport.h"

#include "account-client/VelmoraRecords.h"

#include <functional>
#include <memory>

class BackupClient final {
public:
    using RecipientProvider = std::function<QCoro::Task<QString>()>;

    BackupClient(std::shared_ptr<BackupGuestPort> guest, std::shared_ptr<BackupControlPort> control,
                 RecipientProvider recipientProvider);

    QCoro::Task<BackupRunResult> runBlueprint() const;

private:
    std::shared_ptr<BackupGuestPort> m_guest;
    std::shared_ptr<BackupControlPort> m_control;
    RecipientProvider m_recipientProvider;
};
