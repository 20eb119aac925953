#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Generic-password items kept by the operating system's secret service, addressed by
// (service, account). "Not found" and "could not read" are different results, and no
// implementation ever falls back to plaintext storage.
class SecretStore {
public:
    enum class Status { Ok, NotFound, Failed };

    struct ReadResult {
        Status status = Status::NotFound;
        QByteArray data;     // valid when status is Ok
        QString error;       // a user-readable reason when status is Failed
        bool ok() const { return status == Status::Ok; }
    };

    struct WriteResult {
        bool ok = false;
        QString error;
    };

    virtual ~SecretStore() = default;

    virtual ReadResult read(const QString& service, const QString& account) const = 0;
    // Adds the item or replaces its data.
    virtual WriteResult write(const QString& service, const QString& account, const QByteArray& data) = 0;
    // Removing an item that does not exist succeeds.
    virtual WriteResult remove(const QString& service, const QString& account) = 0;
    // The account of one item of the service (any, when there are several), or nullopt.
    virtual std::optional<QString> firstAccount(const QString& service) const = 0;
    // Removes every item of the service.
    virtual WriteResult removeAll(const QString& service) = 0;
};

} // namespace platform
