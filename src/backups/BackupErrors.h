#pragma once

// The typed errors of the encrypted cloud backup. Each one's description is the text the user
// reads; callers show it unchanged.

#include "core/Error.h"

#include <QString>

// The backup identity could not be made, read back or kept.
class BackupIdentityError final : public core::Error {
public:
    enum class Kind { keygenFailed, parse, persistFailed, unreadable, notAnIdentity, otherKey };

    static BackupIdentityError keygenFailed(QString message)
    {
        return {Kind::keygenFailed, std::move(message)};
    }
    static BackupIdentityError parse(QString message) { return {Kind::parse, std::move(message)}; }
    static BackupIdentityError persistFailed() { return {Kind::persistFailed, {}}; }
    // The keyring holds an item it could not read: never taken as "no identity".
    static BackupIdentityError unreadable(QString message)
    {
        return {Kind::unreadable, std::move(message)};
    }

    // The keyring item is a text but no age identity: kept until the user agrees to replace it.
    static BackupIdentityError notAnIdentity() { return {Kind::notAnIdentity, {}}; }
    // This computer has no backup identity, and the account holds a copy of another one: a
    // new key here would replace the account's backup, so none is made without the user's say.
    static BackupIdentityError otherKey() { return {Kind::otherKey, {}}; }

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    QString description() const override;
    bool operator==(const BackupIdentityError& other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message;
    }

private:
    BackupIdentityError(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }
    Kind m_kind;
    QString m_message;
};

// A backup endpoint of the account service or of the guest refused or answered badly.
class BackupPortError final : public core::Error {
public:
    enum class Kind { http, quotaExceeded, badResponse };

    static BackupPortError http(int status, QString message)
    {
        return {Kind::http, status, std::move(message)};
    }
    static BackupPortError quotaExceeded(QString message)
    {
        return {Kind::quotaExceeded, 409, std::move(message)};
    }
    static BackupPortError badResponse(QString message)
    {
        return {Kind::badResponse, 0, std::move(message)};
    }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    const QString& message() const { return m_message; }
    QString description() const override;
    bool operator==(const BackupPortError& other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_message == other.m_message;
    }

private:
    BackupPortError(Kind kind, int status, QString message)
        : m_kind(kind)
        , m_status(status)
        , m_message(std::move(message))
    {
    }
    Kind m_kind;
    int m_status;
    QString m_message;
};

// The account service named no upload address for a staged object.
class BackupClientError final : public core::Error {
public:
    static BackupClientError missingUploadURL(QString name)
    {
        return BackupClientError(std::move(name));
    }
    const QString& name() const { return m_name; }
    QString description() const override
    {
        return QStringLiteral("backend returned no presigned URL for ") + m_name;
    }

private:
    explicit BackupClientError(QString name)
        : m_name(std::move(name))
    {
    }
    QString m_name;
};

// The phrase key could not be derived, or the identity could not be wrapped or unwrapped.
class RecoveryError final : public core::Error {
public:
    enum class Kind { derive, wrap, unwrap };

    RecoveryError(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }
    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    QString description() const override;

private:
    Kind m_kind;
    QString m_message;
};

// A blueprint restore found nothing to restore with, or could not decrypt what it fetched.
class BackupRestoreError final : public core::Error {
public:
    enum class Kind { missingObject, decryptFailed, noIdentity };

    static BackupRestoreError missingObject(QString what)
    {
        return {Kind::missingObject, std::move(what)};
    }
    static BackupRestoreError decryptFailed(QString message)
    {
        return {Kind::decryptFailed, std::move(message)};
    }
    static BackupRestoreError noIdentity() { return {Kind::noIdentity, {}}; }

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    QString description() const override;

private:
    BackupRestoreError(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }
    Kind m_kind;
    QString m_message;
};
