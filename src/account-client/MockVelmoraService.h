#pragma once

#include "VelmoraService.h"

namespace core {
class Sleeper;
}

// An account service answered from memory, without network, keyring or guest: the sign-in,
// link and connection operations answer made-up but well-formed values after a short pause;
// every other operation keeps the interface's default. Nothing here throws.
class MockVelmoraService final : public VelmoraService {
public:
    static constexpr std::chrono::milliseconds pause{250};

    // `sleeper` (not owned, must outlive the service) makes the pause.
    explicit MockVelmoraService(core::Sleeper& sleeper,
                                std::optional<bool> connectionActiveResult = true);

    std::optional<bool> connectionActiveResult;
    bool terminalAccessGrantedResult = false;

    // "https://<slug>-on.<domain>"
    static QString publicURLFor(const QString& slug);
    // The project lower-cased, each blank replaced by "-"; nothing else changes.
    static QString slug(const QString& project);

    QCoro::Task<QString> createAccount(QString email) override;
    QCoro::Task<VelmoraLink> signInWithApple(AppleAuthorization authorization,
                                             QString project) override;
    QCoro::Task<VelmoraLink> finalizeWebAppleSignIn(AppleWebSession session,
                                                    QString project) override;
    QCoro::Task<VelmoraLink> createLink(QString project) override;
    QCoro::Task<VelmoraLink> renameLink(VelmoraLink link, QString project) override;
    QCoro::Task<> applySecureConnection(VelmoraLink link) override;
    QCoro::Task<QString> probeConnection(VelmoraLink link) override;
    QCoro::Task<std::optional<bool>> connectionActive() override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<> retire(VelmoraLink link) override;
    QCoro::Task<bool> terminalAccessGranted(VelmoraLink link) override;

private:
    // The pause; a cancelled pause is not an error.
    QCoro::Task<> wait();
    static VelmoraLink freshLink(const QString& project, std::optional<QString> accountId);

    core::Sleeper& m_sleeper;
};
