#pragma once

#include "core/ProcessRunner.h"
#include "platform/linux/SpawnProcessRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace testsupport {

// The real process runner for a fixture that owns it: runs still in flight when the fixture
// ends are let finish before the runner goes, so that a task a window left running never
// resumes into a runner (or a test) that no longer exists.
class SettlingProcessRunner final : public core::ProcessRunner {
public:
    SettlingProcessRunner() = default;
    SettlingProcessRunner(const SettlingProcessRunner&) = delete;
    SettlingProcessRunner& operator=(const SettlingProcessRunner&) = delete;
    ~SettlingProcessRunner() override { settle(); }

    // Lets the runs in flight finish; a fixture calls it before its other parts go.
    void settle()
    {
        const QDeadlineTimer deadline(std::chrono::seconds(30));
        while (m_running > 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    QCoro::Task<core::ProcessResult> run(core::ProcessRequest request) override
    {
        ++m_running;
        const struct Done {
            int& running;
            ~Done() { --running; }
        } done{m_running};
        co_return co_await m_real.run(std::move(request));
    }

    int running() const { return m_running; }

private:
    platform::SpawnProcessRunner m_real;
    int m_running = 0;
};

} // namespace testsupport
