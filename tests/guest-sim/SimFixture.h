#pragma once

// A guest simulator in the test's process with the real BucketAPIClient pointed at it, and a
// scheduler the test drives by hand.

#include "GuestSimulator.h"

#include "BucketAPIClient.h"
#include "guest-api/AwaitTask.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace simtest {

using guesttest::awaitTask;
using testsupport::failureOf;

// Holds scheduled work until the test lets it run, earliest first.
class ManualScheduler {
public:
    guestsim::GuestSimulator::Scheduler scheduler()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> action) {
            m_pending.push_back({delay, m_sequence++, std::move(action)});
        };
    }
    qsizetype pending() const { return static_cast<qsizetype>(m_pending.size()); }
    // Runs the earliest piece of work; false when there is none.
    bool runNext()
    {
        if (m_pending.empty())
            return false;
        const auto next =
            std::min_element(m_pending.begin(), m_pending.end(), [](const Item& a, const Item& b) {
                return std::tie(a.delay, a.sequence) < std::tie(b.delay, b.sequence);
            });
        auto action = std::move(next->action);
        m_pending.erase(next);
        action();
        return true;
    }
    void runAll()
    {
        while (runNext()) {
        }
    }

private:
    struct Item {
        std::chrono::milliseconds delay;
        int sequence;
        std::function<void()> action;
    };
    std::vector<Item> m_pending;
    int m_sequence = 0;
};

struct SimFixture {
    explicit SimFixture(guestsim::Options options = {})
        : folder(testsupport::scratchRoot() + QStringLiteral("/guest-sim-XXXXXX"))
        , sim(withFolder(std::move(options), folder.path()))
    {
        sim.setSecret(secret);
        sim.setScheduler(clock.scheduler());
        listening = sim.listen();
        client = std::make_unique<BucketAPIClient>(
            sim.baseUrl(), [this] { return clientSecret; }, &session);
    }

    static guestsim::Options withFolder(guestsim::Options options, const QString& path)
    {
        options.dataFolder = path + QStringLiteral("/data");
        return options;
    }

    QString dataFolder() const { return folder.path() + QStringLiteral("/data"); }

    QTemporaryDir folder;
    ManualScheduler clock;
    guestsim::GuestSimulator sim;
    QString secret = QStringLiteral("0123456789abcdef0123456789abcdef");
    QString clientSecret = secret;
    QNetworkAccessManager session;
    std::unique_ptr<BucketAPIClient> client;
    bool listening = false;
};

// A plain GET through the network session: status (0 without an HTTP answer) and body.
inline std::pair<int, QByteArray> httpGet(QNetworkAccessManager& session, const QUrl& url)
{
    std::unique_ptr<QNetworkReply> reply(session.get(QNetworkRequest(url)));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(5000))
        return {0, {}};
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

} // namespace simtest
