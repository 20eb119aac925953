#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

namespace platform {

class Updater;

// The updater's delegate: asked at every check which channels, besides the default one, the
// check may offer. A release of any other channel is never offered.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    virtual QSet<QString> allowedChannels(const Updater& updater) = 0;
};

// A build newer than the running one, found by a check.
struct UpdateOffer {
    QString version;  // as shown to users
    QString build;    // the build number the check compared
    QString channel;  // empty for the default channel
    QUrl releasePage; // empty when the feed gives none that may be opened

    bool operator==(const UpdateOffer&) const = default;
};

// How the updater tells the user what a check found. Nothing is downloaded or installed: an
// offer only names the new build and its release page.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;
    // A newer build; `userInitiated` is false for the updater's own scheduled checks.
    virtual void showUpdateFound(const UpdateOffer& offer, bool userInitiated) = 0;
    // Only after a check the user started.
    virtual void showUpToDate(const QString& currentVersion) = 0;
    virtual void showCheckFailed(const QString& reason) = 0;
};

// The updater: checks on its own schedule once started, and when the user asks.
class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    using QObject::QObject;

    // Whether a check can start now: false before the updater starts and while a check runs.
    virtual bool canCheckForUpdates() const = 0;
    // A check the user asked for; its outcome is always shown. Ignored while one cannot start.
    virtual void checkForUpdates() = 0;

signals:
    void canCheckForUpdatesChanged(bool canCheck);
};

// Owns the updater and starts it.
class UpdaterController {
public:
    virtual ~UpdaterController() = default;
    virtual Updater& updater() = 0;
};

} // namespace platform
