/*
 * Turns the stored beta choice into the extra channel names; an empty set leaves just the default
 * channel.
 */
#include "UpdateChannels.h"

#include "platform/Preferences.h"

platform::Setting<bool> UpdateChannels::betaOptInSetting()
{
    return {QStringLiteral("io.tovel.tarnwick.beta-updates"), false};
}

QSet<QString> UpdateChannels::allowed(bool betaOptIn)
{
    if (!betaOptIn)
        return {};
    return {QStringLiteral("beta")};
}

bool UpdateChannels::betaOptIn(const platform::Preferences& preferences)
{
    return betaOptInSetting().read(preferences);
}
