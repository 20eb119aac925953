#pragma once

#include "platform/OwnerAuthentication.h"

#include "core/Sleeper.h"

#include <QStringList>

#include <chrono>

namespace testsupport {

// Owner authentication that answers as scripted and records the reasons it was asked with.
// With `holdOn` set, each answer waits one second on that sleeper first, so a test can act
// while the prompt is open.
class FakeOwnerAuthentication final : public platform::OwnerAuthentication {
public:
    bool available = true;
    Outcome outcome = Outcome::success;
    core::Sleeper* holdOn = nullptr;

    int checks() const { return m_checks; }
    const QStringList& reasons() const { return m_reasons; }

    QCoro::Task<bool> canEvaluate() override
    {
        ++m_checks;
        co_return available;
    }

    QCoro::Task<Outcome> evaluate(QString reason) override
    {
        m_reasons.append(reason);
        const Outcome answer = outcome;
        if (holdOn)
            co_await holdOn->sleep(std::chrono::seconds(1));
        co_return answer;
    }

private:
    int m_checks = 0;
    QStringList m_reasons;
};

} // namespace testsupport
