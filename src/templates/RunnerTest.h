#pragma once

#include "guest-api/RunnerReservedPort.h"
#include "TemplateRecords.h"

#include <QString>

#include <optional>

// The checks a user runs against a Runner: handing a test command the public address, judging
// its output, and the reachability test of a reserved public port.
namespace RunnerTest {

enum class Verdict { pass, fail, ran };

// `text` as one shell word: unchanged when it holds only letters, digits and ":/._~-%+,@",
// else in single quotes.
QString shellWord(const QString& text);

// The shell text that runs `command` with the public address: the address, less one trailing
// "/", is set and exported as PUBLIC_URL first, and every "{{PUBLIC_URL}}" of the command reads
// that variable (as one word, wherever it stands: bare, in double quotes or in single quotes).
// The address never becomes part of the command's own text, so nothing it holds is read as
// shell syntax. What is shown, copied and run is this one text.
QString withPublicURL(const QString& command, const QString& publicURL);

// With no (or an empty) expectation the exit code decides; otherwise the trimmed output must
// equal or contain `expect` (case-sensitive) and the exit code plays no part.
Verdict verdict(const std::optional<QString>& expect, const QString& stdoutText, qint32 exitCode);

// A public IP address (IPv4 or IPv6) or a host name of letters, digits and hyphens (never
// starting with one).
bool isValidHost(const QString& host);

// Why an entry of "reservedPorts" cannot be tested: a port outside 1–65535, or an address that
// is neither an IP address nor a host name. None for a usable entry (or one without address).
std::optional<QString> reservedPortProblem(const RunnerReservedPort& port);

// "nc -z[u] -w 3 <address> <port>" for a usable reservation that has a public address, the
// address as one shell word; nothing without one or for an entry with a problem.
std::optional<TestCommand> reachabilityTest(const RunnerReservedPort& port);

} // namespace RunnerTest
