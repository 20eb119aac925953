/*
 * Builds the shell commands that test a Runner, judges their results and checks reserved ports.
 * withPublicURL() puts the public address into a command through a shell variable, and verdict()
 * turns output and exit code into pass or fail. For a reserved port, reachabilityTest() first
 * relies on reservedPortProblem(), which in turn uses isValidHost(), and gives no test for a port
 * that has a problem. Text inserted into a command as a value goes through shellWord().
 */
#include "RunnerTest.h"

#include "platform/SystemLookups.h"

#include <QRegularExpression>

#include <algorithm>

namespace RunnerTest {

// Returns text the shell reads as exactly one word. Empty text must be quoted, or the word would
// vanish. Inside single quotes only the quote itself is special: it closes the quoting, adds an
// escaped quote and reopens, so it's becomes 'it'\''s'.
QString shellWord(const QString& text)
{
    // Letters, digits and the few URL characters that mean nothing to the shell in any quoting
    // stay as they are (the usual public address reads unchanged); anything else is quoted.
    static const QString inert = QStringLiteral(":/._~-%+,@");
    const bool plain = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c.unicode() < 128 && c.isLetterOrNumber()) || inert.contains(c);
    });
    if (plain)
        return text;
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// Walks the command once while tracking the shell quoting, and replaces each placeholder with a
// variable reference that fits. The address itself appears only in the assignment in front, so its
// characters cannot change how the command is parsed.
QString withPublicURL(const QString& command, const QString& publicURL)
{
    // One trailing slash is dropped, so that a placeholder followed by "/path" does not give two.
    QString address = publicURL;
    if (address.endsWith(u'/'))
        address.chop(1);
    static const QString placeholder = QStringLiteral("{{PUBLIC_URL}}");
    // Each placeholder reads the variable as one word in the quoting it stands in.
    enum class Quoting { none, single, dbl };
    Quoting quoting = Quoting::none;
    QString out;
    out.reserve(command.size() + 64);
    for (qsizetype i = 0; i < command.size();) {
        if (command.mid(i, placeholder.size()) == placeholder) {
            switch (quoting) {
            case Quoting::none:
                out += QStringLiteral("\"${PUBLIC_URL}\"");
                break;
            case Quoting::dbl:
                out += QStringLiteral("${PUBLIC_URL}");
                break;
            case Quoting::single:
                // Variables are not expanded in single quotes, so these are closed, the variable
                // is added in double quotes, and they are reopened. `quoting` stays single, which
                // matches the state after the insertion.
                out += QStringLiteral("'\"${PUBLIC_URL}\"'");
                break;
            }
            i += placeholder.size();
            continue;
        }
        const QChar c = command.at(i);
        out += c;
        ++i;
        // Comes before the backslash case because a backslash is an ordinary character inside
        // single quotes; only another single quote ends them.
        if (quoting == Quoting::single) {
            if (c == u'\'')
                quoting = Quoting::none;
        } else if (c == u'\\' && i < command.size()) {
            out += command.at(i); // an escaped character stands for itself
            ++i;
        } else if (c == u'"') {
            quoting = quoting == Quoting::dbl ? Quoting::none : Quoting::dbl;
        } else if (c == u'\'' && quoting == Quoting::none) {
            quoting = Quoting::single;
        }
    }
    return u"PUBLIC_URL=" + shellWord(address) + u"; export PUBLIC_URL; " + out;
}

// An expected text decides alone: if the output contains it, the test passes even with a non-zero
// exit code. The exit code counts only when no text, or an empty one, is expected.
Verdict verdict(const std::optional<QString>& expect, const QString& stdoutText, qint32 exitCode)
{
    const QString output = stdoutText.trimmed();
    if (!expect || expect->isEmpty())
        return exitCode == 0 ? Verdict::pass : Verdict::fail;
    return output.contains(*expect, Qt::CaseSensitive) ? Verdict::pass : Verdict::fail;
}

bool isValidHost(const QString& host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    // Neither an IPv4 address nor a host name contains a colon, so such text is either an IPv6
    // literal or refused.
    if (host.contains(u':'))
        return platform::isIPv6Literal(host);
    if (platform::isIPv4Literal(host))
        return true;
    // Each label has 1 to 63 characters (1 + 61 + 1) and neither starts nor ends with a hyphen;
    // one final dot is allowed.
    static const QRegularExpression name(
        QStringLiteral("^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                       "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?$"));
    return name.match(host).hasMatch();
}

// Returns the message to show, or nothing when the port is fine. A missing or empty address is no
// problem here, although reachabilityTest() gives no test for it.
std::optional<QString> reservedPortProblem(const RunnerReservedPort& port)
{
    if (port.port < 1 || port.port > 65535)
        return u"Port " + QString::number(port.port) + u" is outside 1–65535.";
    if (port.publicIp && !port.publicIp->isEmpty() && !isValidHost(*port.publicIp))
        return QStringLiteral("The address is neither an IP address nor a host name.");
    return std::nullopt;
}

std::optional<TestCommand> reachabilityTest(const RunnerReservedPort& port)
{
    if (!port.publicIp || port.publicIp->isEmpty() || reservedPortProblem(port))
        return std::nullopt;
    // Adds nc's UDP switch: port 53 with protocol "UDP" gives "nc -zu -w 3", the address and 53,
    // any other protocol "nc -z". Without a label the test is named after the protocol, as in "UDP
    // reachable".
    const QString letter = port.protocolName.toLower() == u"udp" ? QStringLiteral("u") : QString();
    TestCommand test;
    test.label = port.label.value_or(port.protocolName.toUpper()) + u" reachable";
    test.command = u"nc -z" + letter + u" -w 3 " + shellWord(*port.publicIp) + u' ' +
                   QString::number(port.port);
    test.why = QStringLiteral("Confirms the public address actually accepts connections.");
    return test;
}

} // namespace RunnerTest
