#pragma once

#include <QString>

#include <optional>

// Small questions to the operating system that Qt has no form for.
namespace platform {

// The home folder of the named user account, or none when there is no such account.
std::optional<QString> homeFolderOf(const QString& user);

// Whether `text` is an IPv4 address in dotted-decimal form (four decimal parts, nothing
// shortened), or an IPv6 address in its text form (no zone).
bool isIPv4Literal(const QString& text);
bool isIPv6Literal(const QString& text);

// The CPU time the process has used, and the system's monotonic clock, in milliseconds.
double processCpuMilliseconds();
double monotonicMilliseconds();

} // namespace platform
