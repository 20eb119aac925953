#pragma once

#include <QMap>
#include <QString>

// The connection file through which Cavrel's deploy plugin learns where the guest API is and
// which local API secret to send: "ostrel.json" in the tool's per-user state folder, one
// JSON object with "ostrelRunnerName", "ostrelSecret", "ostrelUrl" and "token". It holds the
// secret, so it is written with mode 0600 from the start (in a folder made 0700 when it has to
// be made), and it is written again whenever the secret changes.
namespace CavrelPlugin {

inline constexpr char16_t guestAPIAddress[] = u"http://127.0.0.1:5175";

// $CV_USER_STATE_DIR/ostrel.json when that is set and not empty, else <home>/.cavrel/ostrel.json.
QString ostrelConfigPath(const QMap<QString, QString>& environment, const QString& home);
// The same for the application's own environment and the user's home folder.
QString ostrelConfigPath();

// Writes the file with `secret`, the guest API's loopback address, an empty token and the
// Runner name the earlier file held. Throws CavrelConfigureError.
void configureOstrelCredentials(const QString& path, const QString& secret);

// The earlier file's "ostrelRunnerName", "" when there is none. Never fails.
QString existingOstrelRunnerName(const QString& path);

// Whether the file holds a non-empty "ostrelSecret" that is the secret in use now: a file
// left with an older secret would not connect, so it does not count as connected. Never fails.
bool ostrelCredentialsLookConfigured(const QString& path, const QString& currentSecret);

// After the secret changed: rewrites a file that was written with some secret, so the plugin
// never goes on with the old one. A file that holds no secret is left alone. Throws
// CavrelConfigureError.
void rewriteAfterSecretChange(const QString& path, const QString& secret);

} // namespace CavrelPlugin
