#pragma once

#include "platform/Setting.h"

#include <QSet>
#include <QString>

// The update channels the user's beta preference allows, besides the default (stable) one.
class UpdateChannels final {
public:
    UpdateChannels() = delete;

    // "io.tovel.tarnwick.beta-updates", a truth value, false when absent.
    static platform::Setting<bool> betaOptInSetting();

    // {} for false, {"beta"} for true.
    static QSet<QString> allowed(bool betaOptIn);
    // The stored preference; absent (or not a truth value) reads as false.
    static bool betaOptIn(const platform::Preferences& preferences);
};
