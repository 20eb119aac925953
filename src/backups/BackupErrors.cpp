/*
 * Builds the user's text from an error's kind, its message and, for HTTP failures, the status.
 * Kinds made without a message have a full sentence of their own; the others put a fixed lead
 * before it.
 */
#include "BackupErrors.h"

QString BackupIdentityError::description() const
{
    switch (m_kind) {
    case Kind::keygenFailed:
        return QStringLiteral("age-keygen failed: ") + m_message;
    case Kind::parse:
        return QStringLiteral("could not parse age-keygen output: ") + m_message;
    case Kind::persistFailed:
        return QStringLiteral("could not persist the backup identity to the keyring");
    case Kind::unreadable:
        return QStringLiteral("could not read the backup identity from the keyring: ") + m_message;
    case Kind::notAnIdentity:
        return QStringLiteral("the keyring's backup key item holds text that is not a backup key "
                              "(age identity); it is kept until you agree to replace it");
    case Kind::otherKey:
        return QStringLiteral("this account's backup was made with another computer's backup "
                              "key; enter that computer's recovery phrase to back up here");
    }
    // Each kind returns above, so this line serves only a value outside the enum.
    return {};
}

QString BackupPortError::description() const
{
    // An HTTP error with status 503 and the message "busy" gives "HTTP 503: busy", and with an
    // empty message just "HTTP 503". A bad response returns early and skips this shared ending.
    QString text;
    switch (m_kind) {
    case Kind::http:
        text = QStringLiteral("HTTP ") + QString::number(m_status);
        break;
    case Kind::quotaExceeded:
        text = QStringLiteral("backup quota exceeded");
        break;
    case Kind::badResponse:
        return QStringLiteral("unexpected backup response: ") + m_message;
    }
    if (!m_message.isEmpty())
        text += QStringLiteral(": ") + m_message;
    return text;
}

QString RecoveryError::description() const
{
    switch (m_kind) {
    case Kind::derive:
        return QStringLiteral("phrase-key derivation failed: ") + m_message;
    case Kind::wrap:
        return QStringLiteral("identity wrap failed: ") + m_message;
    case Kind::unwrap:
        return QStringLiteral("identity unwrap failed (wrong phrase?): ") + m_message;
    }
    return {};
}

QString BackupRestoreError::description() const
{
    switch (m_kind) {
    case Kind::missingObject:
        // Here the message holds what was missing, not the text of an error.
        return QStringLiteral("restore did not return a URL for ") + m_message;
    case Kind::decryptFailed:
        return QStringLiteral("restore decrypt failed: ") + m_message;
    case Kind::noIdentity:
        return QStringLiteral("no backup identity on this computer — nothing to restore with");
    }
    return {};
}
