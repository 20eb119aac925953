#pragma once

#include "guest-api/RunnerReservedPort.h"
#include "TemplateRecords.h"

#include <QString>

#include <optional>

// The checks a user runs against a Runner: filling in a test command, judging its output, and
// the reachability test of a reserved public port.
namespace RunnerTest {

enum class Verdict { pass, fail, ran };

// `command` with every "{{PUBLIC_URL}}" replaced by `publicURL` less one trailing "/".
QString substitute(const QString& command, const QString& publicURL);

// With no (or an empty) expectation the exit code decides; otherwise the trimmed output must
// equal or contain `expect` (case-sensitive) and the exit code plays no part.
Verdict verdict(const std::optional<QString>& expect, const QString& stdoutText, qint32 exitCode);

// "nc -z[u] -w 3 <ip> <port>" for a reservation that has a public IP address; nothing without
// one, rather than a command that has no address.
std::optional<TestCommand> reachabilityTest(const RunnerReservedPort& port);

} // namespace RunnerTest
