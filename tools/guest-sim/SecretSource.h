#pragma once

// Where the simulated guest takes its local API secret from: a text given in-process, or the
// secret file the host writes before every boot ("guest-env-overrides.js"), read again for
// every request so a rewritten file counts from the next request on.

#include <QByteArray>
#include <QString>

#include <optional>

namespace guestsim {

// The name under which the host hands the secret to the guest.
inline constexpr char kSecretVariable[] = "TARNWICK_API_SECRET";

class SecretSource final {
public:
    static SecretSource fixed(QString secret);
    static SecretSource file(QString path);

    // The current secret; none when the file is missing, unreadable or names no secret.
    std::optional<QString> current() const;

    // Reads the secret out of the file's text. Accepted: the variable followed by ":" or "=" and
    // a double-quoted JavaScript string with \\ and \" escapes, as in
    //   module.exports = { TARNWICK_API_SECRET: "…", };
    //   process.env.TARNWICK_API_SECRET = "…";
    static std::optional<QString> parse(const QByteArray& content);

    // Whether `offered` equals `expected`, in time that does not depend on where they differ.
    static bool matches(const QByteArray& offered, const QByteArray& expected);

private:
    SecretSource() = default;
    std::optional<QString> m_fixed;
    QString m_path;
};

} // namespace guestsim
