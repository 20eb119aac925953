#pragma once

#include "GuestProvisioner.h"
#include "Provisioning.h"

#include "core/CancelToken.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace hosting {

// First-run provisioning of the runtime: before hosting may start, the guest service's code in
// the service-source folder is brought in step with this version of the application and the
// guest image is put in place when it is missing. The observable `provisioning` state is what
// the setup screen shows. Lives on the GUI thread; owned by the runtime model.
class RuntimeProvisioning final : public QObject {
    Q_OBJECT
    Q_PROPERTY(hosting::Provisioning provisioning READ provisioning NOTIFY provisioningChanged)
public:
    struct Settings {
        QString guestDir;
        QString sourceDir;
        // The application's resource folder; none: the guest folder serves as resource root.
        std::optional<QString> bundleResources;
        QString cacheDir;   // GuestProvisioner::imageCacheDir()
        QUrl manifestURL;   // GuestProvisioner::manifestURL()
        QString appVersion; // appVersionString(), recorded by the service-source sync
        // Session, process runner, sleeper and setup log (required). The cancel token is
        // replaced by this object's own, cancelled when it is destroyed.
        GuestProvisioner::Tools tools;
        // Awaited before anything else: the encrypted Runner space's unlock. Empty: none.
        std::function<QCoro::Task<void>()> unlockEncryptedSpace;
        // Called right before the state becomes ready. Empty: nothing.
        std::function<void()> surfaceSecretPersistenceWarningIfNeeded;
    };

    static inline const QString startLabel = QStringLiteral("Setting up Velmora…");
    static inline const QString failureMessage = QStringLiteral(
        "We couldn't finish setting up Velmora. Check your connection and try again.");

    explicit RuntimeProvisioning(Settings settings, QObject* parent = nullptr);
    ~RuntimeProvisioning() override;

    const Provisioning& provisioning() const { return m_provisioning; }
    // Where the steps are noted.
    const SetupLog& setupLog() const { return *m_settings.tools.log; }
    // Notifies only when the value differs.
    void setProvisioning(const Provisioning& provisioning);

    // Unlocks the encrypted space, syncs the service source, then provisions the guest image
    // when "ubuntu.img" is missing. Never throws; the outcome is the new `provisioning`.
    QCoro::Task<void> ensureProvisioned();

    // The state a provisioning phase stands for (fraction and MiB label while downloading).
    static Provisioning provisioningFor(const GuestProvisioner::Phase& phase);
    // "<CFBundleShortVersionString> (<CFBundleVersion>)"; a missing or non-text value is "0".
    static QString appVersionString(const QVariantMap& info);
    static QString resourceRoot(const std::optional<QString>& bundleResources,
                                const QString& guestDir);
    // The resources the application carries: "resources" beside the executable, else
    // "../share/velmora" from it; none when neither exists.
    static std::optional<QString> bundleResourceFolder();

signals:
    void provisioningChanged(const hosting::Provisioning& provisioning);

private:
    Settings m_settings;
    core::CancelToken m_cancel;
    Provisioning m_provisioning;
};

} // namespace hosting
