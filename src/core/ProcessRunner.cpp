#include "ProcessRunner.h"

namespace core {

QCoro::Task<ProcessResult> ProcessRunner::runChecked(ProcessRequest request)
{
    const QString program = request.program;
    co_return checked(co_await run(std::move(request)), program);
}

ProcessResult checked(ProcessResult result, const QString& program)
{
    if (result.succeeded())
        return result;
    const QString output = QString::fromUtf8(result.errorOutput()).trimmed();
    if (result.timedOut)
        throw ProcessError(ProcessError::Kind::TimedOut, program, QStringLiteral("timed out"),
                           result.exitCode);
    if (result.exitStatus == ProcessResult::ExitStatus::Crashed)
        throw ProcessError(ProcessError::Kind::Crashed, program,
                           output.isEmpty() ? QStringLiteral("crashed") : output, result.exitCode);
    throw ProcessError(ProcessError::Kind::Failed, program,
                       output.isEmpty() ? u"exit " + QString::number(result.exitCode) : output,
                       result.exitCode);
}

} // namespace core
