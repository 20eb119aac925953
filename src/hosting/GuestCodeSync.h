#pragma once

#include <QString>

#include <optional>

namespace hosting {

// The version of the guest service's code: the one the application carries in its resources
// ("service-source/codeVersion.js", the first quoted token after "CODE_VERSION") and whether a
// guest that reports another one must reload its code. Pure functions, any thread.
namespace GuestCodeSync {

inline const QString versionResource = QStringLiteral("service-source/codeVersion.js");

// The code version the resource folder carries; nothing when the file is missing, is not
// UTF-8 or holds no version.
std::optional<QString> bundledVersion(const QString& resourceURL);
// The text between the first two quote characters (' or ", of either kind) after the first
// "CODE_VERSION"; nothing when there is no such pair or it is empty.
std::optional<QString> parseVersion(const QString& text);
// True exactly when both versions are present, non-empty, neither is "dev" nor "unknown",
// and they differ.
bool needsReload(const std::optional<QString>& appVersion,
                 const std::optional<QString>& guestVersion);

} // namespace GuestCodeSync

} // namespace hosting
