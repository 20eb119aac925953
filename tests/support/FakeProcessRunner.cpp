/*
 * Plays back prepared results to code that expects a process runner. A request is recorded,
 * checked for refusal, then matched against the queue and after it the handler; the first stage
 * that settles it ends the run. Results from the queue and from the handler both pass through
 * asRun on the way out, while errors leave as exceptions.
 */
#include "FakeProcessRunner.h"

namespace testsupport {

namespace {
// A merged request gets a merged result, so errorOutput() reads what the real runner gives.
core::ProcessResult asRun(core::ProcessResult result, const core::ToolRun& request)
{
    // Overwrites the flag the scripted result carried, so a test need not set it to match the
    // request.
    result.merged = request.mergeOutput;
    return result;
}
} // namespace

QCoro::Task<core::ProcessResult> FakeProcessRunner::run(core::ToolRun request)
{
    m_requests.push_back(request);
    if (const std::optional<QString> refused = core::refusal(request))
        throw core::ProcessError(core::ProcessError::Kind::FailedToStart, request.program,
                                 u"could not start " + request.program + u": " + *refused);
    if (!m_answers.empty()) {
        // The answer is taken off the queue before its kind is looked at, so a queued error is
        // used up by the run that throws it and the next run gets the entry behind it.
        auto answer = std::move(m_answers.front());
        m_answers.pop_front();
        if (auto* error = std::get_if<core::ProcessError>(&answer))
            throw *error;
        co_return asRun(std::get<core::ProcessResult>(std::move(answer)), request);
    }
    if (m_handler)
        co_return asRun(m_handler(request), request);
    throw core::ProcessError(core::ProcessError::Kind::FailedToStart, request.program,
                             u"FakeProcessRunner: no answer scripted for " + request.program);
}

void FakeProcessRunner::enqueue(core::ProcessResult result)
{
    m_answers.emplace_back(std::move(result));
}

void FakeProcessRunner::enqueueError(core::ProcessError error)
{
    m_answers.emplace_back(std::move(error));
}

core::ProcessResult FakeProcessRunner::exited(int code, QByteArray standardOutput,
                                              QByteArray standardError)
{
    core::ProcessResult result;
    result.exitCode = code;
    result.standardOutput = std::move(standardOutput);
    result.standardError = std::move(standardError);
    return result;
}

core::ProcessError FakeProcessRunner::cannotStart(const QString& program)
{
    return core::ProcessError(core::ProcessError::Kind::FailedToStart, program,
                              u"could not start " + program + u": No such file or directory");
}

} // namespace testsupport
