#pragma once

#include "core/ProcessRunner.h"

#include <deque>
#include <functional>
#include <variant>
#include <vector>

namespace testsupport {

// A ProcessRunner that runs nothing. It records every run and answers each from the scripted
// queue (in order), else from the handler, else fails the run with a ProcessError that says no
// answer was scripted. A run the real runner refuses (a program without an absolute path, no
// time limit) is refused here too, before any answer is taken. Answers complete at once; a
// result answering a run that merges output is marked merged.
class FakeProcessRunner final : public core::ProcessRunner {
public:
    using Handler = std::function<core::ProcessResult(const core::ToolRun&)>;

    QCoro::Task<core::ProcessResult> run(core::ToolRun request) override;

    // The next run answers `result`.
    void enqueue(core::ProcessResult result);
    // The next run throws `error`, as a program that cannot be started does.
    void enqueueError(core::ProcessError error);
    // Answers runs once the queue is empty; it may throw.
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // Every run asked for, refused ones included.
    const std::vector<core::ToolRun>& requests() const { return m_requests; }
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
    std::vector<core::ToolRun> m_requests;
    std::deque<std::variant<core::ProcessResult, core::ProcessError>> m_answers;
    Handler m_handler;
};

} // namespace testsupport
