#pragma once

#include "core/ProcessRunner.h"

#include <deque>
#include <functional>
#include <variant>
#include <vector>

namespace testsupport {

// A ProcessRunner that runs nothing. It records every request and answers each from the
// scripted queue (in order), else from the handler, else fails the run with a ProcessError
// that says no answer was scripted. Answers complete at once; a result answering a request
// that merges output is marked merged.
class FakeProcessRunner final : public core::ProcessRunner {
public:
    using Handler = std::function<core::ProcessResult(const core::ProcessRequest&)>;

    QCoro::Task<core::ProcessResult> run(core::ProcessRequest request) override;

    // The next run answers `result`.
    void enqueue(core::ProcessResult result);
    // The next run throws `error`, as a program that cannot be started does.
    void enqueueError(core::ProcessError error);
    // Answers runs once the queue is empty; it may throw.
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    const std::vector<core::ProcessRequest>& requests() const { return m_requests; }
    int pendingAnswers() const { return int(m_answers.size()); }

    // Results for scripting.
    static core::ProcessResult exited(int code, QByteArray standardOutput = {},
                                      QByteArray standardError = {});
    static core::ProcessResult succeeded(QByteArray standardOutput = {})
    {
        return exited(0, std::move(standardOutput));
    }
    static core::ProcessError cannotStart(const QString& program);

private:
    std::vector<core::ProcessRequest> m_requests;
    std::deque<std::variant<core::ProcessResult, core::ProcessError>> m_answers;
    Handler m_handler;
};

} // namespace testsupport
