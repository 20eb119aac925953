#include "UpdateChannels.h"

#include "platform/Preferences.h"

const QString UpdateChannels::betaOptInKey = QStringLiteral("io.tovel.tarnwick.beta-updates");

QSet<QString> UpdateChannels::allowed(bool betaOptIn)
{
    if (!betaOptIn)
        return {};
    return {QStringLiteral("beta")};
}

bool UpdateChannels::betaOptIn(const platform::Preferences& preferences)
{
    return preferences.boolValue(betaOptInKey).value_or(false);
}
