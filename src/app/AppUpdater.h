#pragma once

#include "platform/Updater.h"

#include <QObject>

#include <functional>
#include <memory>

namespace platform {
class Preferences;
}

// The application's one owner of the updater: it gives the updater the channel delegate and
// mirrors the updater's can-check flag for the "Check for Updates…" command. Lives on the GUI
// thread for the whole run.
class AppUpdater final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    // Answers the updater's channel question from the beta preference, read afresh each time.
    class ChannelDelegate final : public platform::UpdaterDelegate {
    public:
        explicit ChannelDelegate(const platform::Preferences& preferences);
        QSet<QString> allowedChannels(const platform::Updater& updater) override;

    private:
        const platform::Preferences& m_preferences;
    };

    // Makes the standard updater controller: (start the updater now, the updater delegate).
    using ControllerFactory = std::function<std::unique_ptr<platform::UpdaterController>(
        bool startUpdater, platform::UpdaterDelegate* delegate)>;

    // `preferences` must outlive the updater. The factory is called once, here, with true
    // and the channel delegate.
    AppUpdater(const platform::Preferences& preferences, const ControllerFactory& makeController,
               QObject* parent = nullptr);
    ~AppUpdater() override;

    platform::UpdaterController& controller() { return *m_controller; }
    ChannelDelegate& channelDelegate() { return *m_channelDelegate; }

    // False until the updater reports that a check can start.
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }

signals:
    void canCheckForUpdatesChanged();

private:
    void setCanCheckForUpdates(bool canCheck);

    // Declared first: the delegate is made before the controller and outlives it.
    std::unique_ptr<ChannelDelegate> m_channelDelegate;
    std::unique_ptr<platform::UpdaterController> m_controller;
    bool m_canCheckForUpdates = false;
};
