#pragma once

// The account client against the two stand-ins over real HTTP: the cloud simulator as the
// account service, the guest simulator as the guest service, the real network transport, a
// keyring in memory, and a sleeper and clock on virtual time.

#include "CloudSimulator.h"
#include "GuestSimulator.h"

#include "account-client/AppleSignIn.h"
#include "account-client/LiveVelmoraService.h"
#include "account-client/VelmoraCredentials.h"
#include "support/ManualClock.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/WaitFor.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace accountstandins {

inline const QString kGuestSecret =
    QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

struct StandIns {
    QTemporaryDir data;
    // Public addresses under the application's own domain, which the sign-in checks.
    cloudsim::CloudSimulator cloud{[] {
        cloudsim::Options options;
        options.publicDomain = AppleWebSignIn::publicDomain();
        return options;
    }()};
    std::unique_ptr<guestsim::GuestSimulator> guest;
    QNetworkAccessManager session;
    std::shared_ptr<testsupport::MemorySecretStore> secrets =
        std::make_shared<testsupport::MemorySecretStore>();
    std::shared_ptr<VelmoraCredentialStore> store =
        std::make_shared<VelmoraCredentialStore>(secrets);
    testsupport::ManualClock clock;
    testsupport::ManualSleeper sleeper{&clock};
    QString guestSecret = kGuestSecret;
    LiveVelmoraService::Environment environment;
    std::unique_ptr<LiveVelmoraService> service;
    QList<VelmoraRequest> sent;

    bool start(bool persistCredentials = true)
    {
        guestsim::Options options;
        options.dataFolder = data.path();
        guest = std::make_unique<guestsim::GuestSimulator>(options);
        guest->setSecret(kGuestSecret);
        if (!cloud.listen() || !guest->listen())
            return false;
        sleeper.setAutoAdvance(true);
        environment.sleeper = &sleeper;
        environment.clock = &clock;
        makeService(persistCredentials);
        return true;
    }

    // A new service (as after a restart of the application), keeping the keyring.
    void makeService(bool persistCredentials = true)
    {
        const VelmoraTransport network = networkTransport(&session);
        VelmoraTransport recording = [this, network](VelmoraRequest request) {
            sent.append(request);
            return network(std::move(request));
        };
        service = std::make_unique<LiveVelmoraService>(
            cloud.baseUrl(), guest->baseUrl(), [this] { return guestSecret; },
            persistCredentials, store, recording, environment);
    }

    // The account service's web sign-in as the browser goes through it: the start page sends
    // the browser back to the application with the session.
    AppleWebSession webSession()
    {
        QNetworkRequest request(AppleWebSignIn::startURL(cloud.baseUrl(), QStringLiteral("state-1")));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(session.get(request));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10'000))
            return {};
        const AppleWebCallback callback =
            AppleWebSignIn::parseCallback(QUrl::fromEncoded(reply->rawHeader("Location")));
        return callback.session() ? *callback.session() : AppleWebSession{};
    }

    // Signs in on the web way and names the project.
    VelmoraLink signIn(const QString& project)
    {
        return testsupport::waitFor(service->finalizeWebAppleSignIn(webSession(), project));
    }

    // A link of the older e-mail path for the peer "legacy", whose admin credential only the
    // guest still holds.
    VelmoraLink legacyLink()
    {
        cloud.addAdminPeer(QStringLiteral("legacy"), QStringLiteral("pw-legacy"));
        guest->setHostingCredentials(QStringLiteral("legacy"), QStringLiteral("pw-legacy"));
        return {QStringLiteral("legacy"), legacyURL(),
                QStringLiteral("10.99.0.9"), std::nullopt, false, std::nullopt};
    }
    static QString legacyURL()
    {
        return u"https://legacy-on." + AppleWebSignIn::publicDomain();
    }

    int cloudRequestsTo(const QString& path) const
    {
        int count = 0;
        for (const auto& request : cloud.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }
};

// An operation's outcome as a table compares it: its summary, or "error: <description>".
inline QString outcomeOf(const std::function<QString()>& run)
{
    try {
        return run();
    } catch (const LiveVelmoraError& error) {
        return u"error: " + error.description();
    }
}

inline QString linkSummary(const VelmoraLink& link)
{
    return link.projectName + u' ' + link.publicURL + u' ' +
           (link.address.startsWith(u"10.99.0.") ? QStringLiteral("tunnel") : link.address) +
           (link.connectionApplied ? QStringLiteral(" applied") : QString());
}

inline cloudsim::CloudSimulator::Fault cloudFault(QByteArray method, QString path, int status,
                                                  QByteArray body = {}, int times = -1)
{
    cloudsim::CloudSimulator::Fault fault;
    fault.method = std::move(method);
    fault.path = std::move(path);
    fault.status = status;
    fault.body = std::move(body);
    fault.times = times;
    return fault;
}

inline guestsim::GuestSimulator::Fault guestFault(QByteArray method, QString path, int status,
                                                  QByteArray body = {}, int times = -1)
{
    guestsim::GuestSimulator::Fault fault;
    fault.method = std::move(method);
    fault.path = std::move(path);
    fault.status = status;
    fault.body = std::move(body);
    fault.times = times;
    return fault;
}

} // namespace accountstandins
