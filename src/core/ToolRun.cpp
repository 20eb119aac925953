#include "ToolRun.h"

#include "ProcessRunner.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace core {

namespace {

QString duration(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 == 0)
        return QString::number(limit.count() / 1000) + u" s";
    return QString::number(limit.count()) + u" ms";
}

} // namespace

QString lastLines(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Counted in user-perceived characters, so no character is ever cut in two.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    finder.toEnd();
    qsizetype taken = 0;
    while (taken < failureTextCharacters && finder.toPreviousBoundary() >= 0)
        ++taken;
    return trimmed.mid(std::max<qsizetype>(finder.position(), 0));
}

QString failureText(const ToolRun& run, const QString& reason)
{
    return run.title + u" failed: " + reason;
}

QString failureText(const ToolRun& run, const ProcessResult& result)
{
    return failureText(run, failureReason(run, result));
}

QString failureReason(const ToolRun& run, const ProcessResult& result)
{
    // Never standard output alone: a tool may print there what it was given to keep secret.
    const QString told = lastLines(QString::fromUtf8(result.errorOutput()));
    QString reason;
    if (result.timedOut)
        reason = u"timed out after " + duration(run.timeLimit);
    else if (told.isEmpty())
        reason = result.exitStatus == ProcessResult::ExitStatus::Crashed
                     ? QStringLiteral("crashed")
                     : u"exit " + QString::number(result.exitCode);
    if (!told.isEmpty())
        reason = reason.isEmpty() ? told : reason + u"\n" + told;
    return reason;
}

} // namespace core
