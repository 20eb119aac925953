/*
 * Turns a recovery phrase into an age key pair and uses it to encrypt and decrypt the backup
 * identity. The phrase is normalised, stretched with PBKDF2 into 32 bytes and written as a Bech32
 * secret key; wrapping asks for that key's recipient, while unwrapping gives the secret key itself
 * to age. The same phrase must give the same key on each computer, so the normalisation, salt,
 * round count and encoding form one fixed format. The slow derivation runs off the calling thread,
 * and the age tool runs as a separate step after it.
 */
#include "BackupRecovery.h"

#include "BackupIdentity.h"

#include "core/OffThread.h"

#include <QLibrary>
#include <QRegularExpression>
#include <QStringDecoder>

#include <openssl/evp.h>

#include <array>
#include <type_traits>

namespace {

// OpenSSL's PBKDF2, loaded the first time a phrase key is derived rather than with the
// application.
struct Kdf {
    // The OpenSSL header serves only for the function types here; both pointers stay null when the
    // library does not load, and pbkdf2() checks them.
    decltype(&PKCS5_PBKDF2_HMAC) pbkdf2 = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;

    static const Kdf& functions()
    {
        // A static local is initialised once, even with several threads calling. A failed load is
        // therefore kept too, and not tried again until the application restarts.
        static const Kdf kdf = [] {
            Kdf loaded;
            QLibrary library(QStringLiteral("crypto"), 3);
            if (!library.load())
                return loaded;
            loaded.pbkdf2 = reinterpret_cast<decltype(&PKCS5_PBKDF2_HMAC)>(
                library.resolve("PKCS5_PBKDF2_HMAC"));
            loaded.sha256 = reinterpret_cast<decltype(&EVP_sha256)>(library.resolve("EVP_sha256"));
            return loaded; // the library stays loaded for the process
        }();
        return kdf;
    }
};

constexpr char charset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Bech32's checksum remainder over 5-bit values, kept in 30 bits. Each round takes off the top 5
// bits, shifts the new value in and XORs one generator constant for each bit set in the part taken
// off.
quint32 polymod(const QList<quint8>& values)
{
    constexpr std::array<quint32, 5> generator{0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                               0x2a1462b3};
    quint32 check = 1;
    for (const quint8 value : values) {
        const quint32 top = check >> 25;
        check = ((check & 0x1ffffff) << 5) ^ value;
        for (int i = 0; i < 5; ++i) {
            if ((top >> i) & 1)
                check ^= generator[size_t(i)];
        }
    }
    return check;
}

// Spreads the prefix into 5-bit values so that the checksum covers it: the high bits of each
// character, a zero, then the low bits. For "a" (97) these are 3 and 1, and a prefix of 15
// characters gives 31 values.
QList<quint8> hrpExpand(const QByteArray& hrp)
{
    QList<quint8> out;
    for (const char c : hrp)
        out.append(quint8(quint8(c) >> 5));
    out.append(0);
    for (const char c : hrp)
        out.append(quint8(quint8(c) & 31));
    return out;
}

// Regroups bytes into 5-bit values, highest bits first. Between bytes at most 4 bits wait in the
// accumulator; older bits that shift out of it have already been written.
QList<quint8> convertBits(const QByteArray& data)
{
    QList<quint8> out;
    quint32 accumulator = 0;
    int bits = 0;
    for (const char byte : data) {
        accumulator = (accumulator << 8) | quint8(byte);
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.append(quint8((accumulator >> bits) & 31));
        }
    }
    // Left-over bits are padded with zeros on the right. 32 bytes are 256 bits: 51 full groups and
    // 1 bit, which moves up by 4 to make the 52nd group.
    if (bits > 0)
        out.append(quint8((accumulator << (5 - bits)) & 31));
    return out;
}

[[noreturn]] void wrapFailed(const QString& text)
{
    throw RecoveryError(RecoveryError::Kind::wrap, text);
}
[[noreturn]] void unwrapFailed(const QString& text)
{
    throw RecoveryError(RecoveryError::Kind::unwrap, text);
}

} // namespace

namespace Bech32 {

QString encode(const QString& hrp, const QByteArray& data)
{
    const QByteArray prefix = hrp.toUtf8();
    const QList<quint8> groups = convertBits(data);
    QList<quint8> values = hrpExpand(prefix);
    values.append(groups);
    // Six zeros hold the place of the checksum while it is computed; without them the result would
    // not match what a Bech32 decoder verifies.
    values.append(QList<quint8>(6, 0));
    const quint32 mod = polymod(values) ^ 1;
    QString text = hrp + u'1';
    for (const quint8 group : groups)
        text += QLatin1Char(charset[group]);
    // Splits the 30-bit checksum into six characters, highest first: the shifts run 25, 20, 15,
    // 10, 5, 0.
    for (int i = 0; i < 6; ++i)
        text += QLatin1Char(charset[(mod >> (5 * (5 - i))) & 31]);
    return text;
}

} // namespace Bech32

namespace BackupRecovery {

const QByteArray& pbkdf2Salt()
{
    // Part of the key format: another salt gives another key for the same phrase, and copies
    // wrapped before would no longer open.
    static const QByteArray salt = QByteArrayLiteral("ka.wombrel.fjord-quillets.q9");
    return salt;
}

QString normalisedPhrase(const QString& phrase)
{
    // Blanks of any kind, line ends and the hyphen family all separate words.
    static const QRegularExpression separators(QStringLiteral("[\\s\\-\u2010-\u2015\u2212]+"));
    // A run of separators counts as one, and empty parts at the ends are dropped: " Red  fox - Sun
    // " becomes "red-fox-sun".
    return phrase.toLower().split(separators, Qt::SkipEmptyParts).join(u'-');
}

QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    const Kdf& kdf = Kdf::functions();
    if (!kdf.pbkdf2 || !kdf.sha256)
        throw RecoveryError(RecoveryError::Kind::derive,
                            QStringLiteral("the OpenSSL crypto library could not be loaded"));
    QByteArray out(length, Qt::Uninitialized);
    const int ok =
        kdf.pbkdf2(password.constData(), int(password.size()),
                   reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                   iterations, kdf.sha256(), length, reinterpret_cast<unsigned char*>(out.data()));
    // OpenSSL returns 1 on success. The buffer starts uninitialised, so it must not be returned on
    // any other result.
    if (ok != 1)
        throw RecoveryError(RecoveryError::Kind::derive, QStringLiteral("PBKDF2 failed"));
    return out;
}

QByteArray phraseToScalar(const QString& phrase)
{
    return pbkdf2(normalisedPhrase(phrase).toUtf8(), pbkdf2Salt(), rounds, scalarBytes);
}

QString phraseIdentity(const QString& phrase)
{
    // The checksum is computed over the lower-case prefix and the whole text is raised afterwards;
    // an upper-case prefix would expand to other values and change the checksum. The result has 15
    // + 1 + 52 + 6 = 74 characters.
    return Bech32::encode(QStringLiteral("age-secret-key-"), phraseToScalar(phrase)).toUpper();
}

QCoro::Task<QString> phraseRecipient(AgeTools tools, QString phrase)
{
    try {
        auto deriving = core::offThread([phrase] { return phraseIdentity(phrase); });
        const QString identity = co_await std::move(deriving);
        auto asking = BackupIdentity::recipient(tools, identity);
        co_return co_await std::move(asking);
    } catch (const RecoveryError&) {
        // Derivation errors pass through with their own kind and text; other core errors, such as
        // those from asking for the recipient, become `derive`.
        throw;
    } catch (const core::Error& error) {
        throw RecoveryError(RecoveryError::Kind::derive, error.description());
    }
}

QCoro::Task<QByteArray> wrapIdentity(AgeTools tools, QString identity, QString phrase)
{
    auto deriving = phraseRecipient(tools, phrase);
    const QString recipient = co_await std::move(deriving);
    const QStringList arguments{QStringLiteral("-r"), recipient, QStringLiteral("-o"),
                                QStringLiteral("-")};
    // The identity goes in on standard input, so it appears neither in the arguments nor in a
    // file. "-o -" sends the encrypted bytes to standard output.
    auto running = runTool(tools, tools.age(), arguments, identity.toUtf8(),
                           [](const QString& text) { wrapFailed(text); });
    const ToolRun run = co_await std::move(running);
    if (!run.ok)
        wrapFailed(run.failureMessage());
    co_return run.standardOutput;
}

QCoro::Task<QString> unwrapIdentity(AgeTools tools, QByteArray wrapped, QString phrase)
{
    QString identity;
    try {
        auto deriving = core::offThread([phrase] { return phraseIdentity(phrase); });
        identity = co_await std::move(deriving);
    } catch (const RecoveryError& error) {
        // On this path a failed derivation is reported as `unwrap`, whereas wrapIdentity() lets it
        // through as `derive`.
        unwrapFailed(error.message());
    }
    // Standard input carries the encrypted bytes, so age needs the key as a file. The scratch
    // object must stay in scope until the tool has finished reading.
    const PrivateScratch scratch(tools.scratchParent, QStringLiteral("rec-"));
    const QString file = scratch.writeFile(QStringLiteral("id.txt"), identity.toUtf8());
    const QStringList arguments{QStringLiteral("-d"), QStringLiteral("-i"), file};
    auto running = runTool(tools, tools.age(), arguments, wrapped,
                           [](const QString& text) { unwrapFailed(text); });
    const ToolRun run = co_await std::move(running);
    if (!run.ok)
        unwrapFailed(run.failureMessage());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works when its result is converted to QString, so hasError() means something
    // only after this line.
    const QString text = QString(decoder(run.standardOutput)).trimmed();
    if (decoder.hasError())
        unwrapFailed(QStringLiteral("non-UTF8 output"));
    // What comes back becomes this computer's backup identity: it must be one.
    if (!looksLikeAgeIdentity(text))
        unwrapFailed(QStringLiteral("the decrypted text is not an age identity"));
    co_return text;
}

} // namespace BackupRecovery
