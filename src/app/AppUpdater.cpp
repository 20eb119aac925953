/*
 * Joins the platform updater to the application. The constructor makes the channel delegate, lets
 * the factory build a controller around it, subscribes to the updater's availability signal and
 * feeds signal and first value through one setter.
 */
#include "AppUpdater.h"

#include "UpdateChannels.h"

#include "platform/Preferences.h"

AppUpdater::ChannelDelegate::ChannelDelegate(const platform::Preferences& preferences)
    : m_preferences(preferences)
{
}

QSet<QString> AppUpdater::ChannelDelegate::allowedChannels(const platform::Updater&)
{
    return UpdateChannels::allowed(UpdateChannels::betaOptIn(m_preferences));
}

AppUpdater::AppUpdater(const platform::Preferences& preferences,
                       const ControllerFactory& makeController, QObject* parent)
    : QObject(parent)
    , m_channelDelegate(std::make_unique<ChannelDelegate>(preferences))
{
    m_controller = makeController(true, m_channelDelegate.get());
    Q_ASSERT(m_controller);
    platform::Updater& updater = m_controller->updater();
    connect(&updater, &platform::Updater::canCheckForUpdatesChanged, this,
            &AppUpdater::setCanCheckForUpdates);
    // Read by hand after connecting, so a value the updater already has is taken over without
    // waiting for a change.
    setCanCheckForUpdates(updater.canCheckForUpdates());
}

AppUpdater::~AppUpdater() = default;

void AppUpdater::setCanCheckForUpdates(bool canCheck)
{
    // Equal values stop here, so the notify signal is emitted only for real changes.
    if (m_canCheckForUpdates == canCheck)
        return;
    m_canCheckForUpdates = canCheck;
    emit canCheckForUpdatesChanged();
}
