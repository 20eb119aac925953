#pragma once

// The phrase key: an age X25519 identity derived from the recovery phrase (PBKDF2-HMAC-SHA256,
// 600,000 rounds), never stored. This computer's backup identity is encrypted to it before it
// goes to the cloud, and another computer given the same phrase derives the same key and
// decrypts it again.

#include "BackupErrors.h"
#include "BackupTools.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace Bech32 {
// BIP-173 Bech32 (checksum constant 1) of `data` under `hrp`, lower case, without the length
// limit.
QString encode(const QString& hrp, const QByteArray& data);
} // namespace Bech32

namespace BackupRecovery {

inline constexpr int rounds = 600'000;
inline constexpr int scalarBytes = 32;
// The fixed salt of the derivation; both sides must use it.
const QByteArray& pbkdf2Salt();

// The phrase as the key is derived from it: core::phraseKeyForm, the words joined with single
// "-" whatever blanks, line ends or hyphens stand between them; the encrypted space's
// passphrase (the words joined with blanks) and any copy of it give the same key.
QString normalisedPhrase(const QString& phrase);

// PBKDF2-HMAC-SHA256 through OpenSSL; throws RecoveryError::derive when OpenSSL is missing or
// fails. Blocking: callers run it off the GUI thread.
QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations, int length);

// The 32-byte scalar of the normalised phrase. Blocking.
QByteArray phraseToScalar(const QString& phrase);
// "AGE-SECRET-KEY-1…" of the phrase scalar. Blocking.
QString phraseIdentity(const QString& phrase);

// The phrase identity's recipient, through "age-keygen -y"; throws RecoveryError::derive.
QCoro::Task<QString> phraseRecipient(AgeTools tools, QString phrase);

// The identity text encrypted with age to the phrase recipient (binary age format).
QCoro::Task<QByteArray> wrapIdentity(AgeTools tools, QString identity, QString phrase);

// The identity text decrypted with the phrase identity, trimmed; throws RecoveryError::unwrap
// (a wrong phrase among others), or when what comes out is not an age identity.
QCoro::Task<QString> unwrapIdentity(AgeTools tools, QByteArray wrapped, QString phrase);

} // namespace BackupRecovery
