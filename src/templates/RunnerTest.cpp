#include "RunnerTest.h"

namespace RunnerTest {

QString substitute(const QString& command, const QString& publicURL)
{
    QString address = publicURL;
    if (address.endsWith(u'/'))
        address.chop(1);
    QString out = command;
    return out.replace(QStringLiteral("{{PUBLIC_URL}}"), address);
}

Verdict verdict(const std::optional<QString>& expect, const QString& stdoutText, qint32 exitCode)
{
    const QString output = stdoutText.trimmed();
    if (!expect || expect->isEmpty())
        return exitCode == 0 ? Verdict::pass : Verdict::fail;
    return output.contains(*expect, Qt::CaseSensitive) ? Verdict::pass : Verdict::fail;
}

std::optional<TestCommand> reachabilityTest(const RunnerReservedPort& port)
{
    if (!port.publicIp || port.publicIp->isEmpty())
        return std::nullopt;
    const QString letter = port.protocolName.toLower() == u"udp" ? QStringLiteral("u") : QString();
    TestCommand test;
    test.label = port.label.value_or(port.protocolName.toUpper()) + u" reachable";
    test.command =
        u"nc -z" + letter + u" -w 3 " + *port.publicIp + u' ' + QString::number(port.port);
    test.why = QStringLiteral("Confirms the public address actually accepts connections.");
    return test;
}

} // namespace RunnerTest
