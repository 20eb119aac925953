#pragma once

// The account model over the real account client and both stand-ins, with its preferences in a
// file, so that a test can quit and open the application again.

#include "AccountStandIns.h"

#include "account-model/LiveVelmoraModel.h"
#include "account-model/RunnerReadiness.h"
#include "core/Json.h"
#include "platform/Preferences.h"

#include <QDir>
#include <QTemporaryDir>

namespace accountstandins {

inline const QString kModelKey = LiveVelmoraModel::defaultStorageKey;

struct ModelStandIns : StandIns {
    QTemporaryDir home;
    std::unique_ptr<platform::Preferences> preferences;
    std::unique_ptr<LiveVelmoraModel> model;

    bool startAll()
    {
        if (!start())
            return false;
        relaunch();
        return true;
    }

    // startAll() with a Runner folder the guest stand-in finds at its start, and the real
    // standby tester of the Live App fallback.
    bool startWithRunnerFolder(const QString& id)
    {
        if (!QDir().mkpath(data.filePath(u"buckets/"_qs + id)))
            return false;
        environment.standbyTester = [this](QUrl base, QString secret, QStringList ids,
                                           QString pocId) {
            const ReadinessTransport live = RunnerReadinessClient::liveTransport(&session);
            return LiveAppStandbyTester::test(
                std::move(ids),
                RunnerReadinessClient(std::move(base), std::move(secret), live, live),
                std::move(pocId));
        };
        return startAll();
    }

    // As after quitting and opening the application again: preferences read from the file,
    // a new service (the keyring stays) and a new model.
    void relaunch()
    {
        model.reset();
        preferences =
            std::make_unique<platform::Preferences>(home.filePath(QStringLiteral("prefs.json")));
        makeService();
        // The model shares the service; the stand-ins keep it.
        model = std::make_unique<LiveVelmoraModel>(
            std::shared_ptr<VelmoraService>(std::shared_ptr<void>(), service.get()), kModelKey,
            *preferences, sleeper);
    }

    // The stage as the snapshot on disk says it.
    QString storedStage() const
    {
        platform::Preferences onDisk(home.filePath(QStringLiteral("prefs.json")));
        const std::optional<QByteArray> bytes = onDisk.bytes(kModelKey);
        if (!bytes)
            return QStringLiteral("<none>");
        return core::json::Object::parse(*bytes).required(QStringLiteral("stage")).toString();
    }

    int guestRequestsTo(const QString& path) const
    {
        int count = 0;
        for (const auto& request : guest->requests())
            count += request.path == path ? 1 : 0;
        return count;
    }
};

inline QString stageName(const LiveVelmoraModel& model)
{
    return VelmoraStages::rawValue(model.stage());
}

} // namespace accountstandins
