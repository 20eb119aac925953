#pragma once

#include <QSet>
#include <QString>

namespace platform {
class Preferences;
}

// The update channels the user's beta preference allows, besides the default (stable) one.
class UpdateChannels final {
public:
    UpdateChannels() = delete;

    static const QString betaOptInKey; // "io.tovel.tarnwick.beta-updates"

    // {} for false, {"beta"} for true.
    static QSet<QString> allowed(bool betaOptIn);
    // The stored preference; absent (or not a truth value) reads as false.
    static bool betaOptIn(const platform::Preferences& preferences);
};
