#pragma once

#include <QCoroTask>
#include <QString>

namespace platform {

// Asks the person at this computer to prove they own the account (their password, or what the
// system accepts in its place, such as a fingerprint) before something secret is shown. The
// system asks in its own prompt. The application makes one; tests give their own.
class OwnerAuthentication {
public:
    enum class Outcome {
        success,
        cancelled,   // the person dismissed the prompt
        failed,      // the system refused
        unavailable, // nothing could ask (no prompt agent, no authority) or the check broke
    };

    virtual ~OwnerAuthentication() = default;

    // Whether this computer can ask at all right now. Never throws.
    virtual QCoro::Task<bool> canEvaluate() = 0;

    // Asks, and answers how it went. `reason` completes "… to <reason>" where the system lets
    // the caller word its prompt. Never throws.
    virtual QCoro::Task<Outcome> evaluate(QString reason) = 0;
};

} // namespace platform
