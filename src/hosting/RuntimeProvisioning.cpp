/*
 * Puts the guest service's source and the guest image in place and publishes the progress as a
 * single Provisioning value. ensureProvisioned() first awaits the unlock of the encrypted space
 * when one is set, then reconciles the bundled source on another thread, and downloads only if the
 * guest folder needs it. Phases reported on the way pass through provisioningFor() to
 * setProvisioning(), which signals changes. A run can outlast its object, so it works on copied
 * settings and checks a guarded pointer after each wait.
 */
#include "RuntimeProvisioning.h"

#include "SetupLog.h"

#include "core/OffThread.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

namespace hosting {

namespace {

// A missing key and a value of another type both give "0"; a number such as 42 is not converted.
QString textOr(const QVariantMap& info, const QString& key)
{
    const QVariant value = info.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QStringLiteral("0");
}

} // namespace

RuntimeProvisioning::RuntimeProvisioning(Settings settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
    Q_ASSERT(m_settings.tools.log);
    // Every run copies these settings, so the destructor's cancel() reaches a provisioning still
    // under way through this token.
    m_settings.tools.cancel = m_cancel;
}

RuntimeProvisioning::~RuntimeProvisioning()
{
    m_cancel.cancel();
}

void RuntimeProvisioning::setProvisioning(const Provisioning& provisioning)
{
    if (m_provisioning == provisioning)
        return;
    m_provisioning = provisioning;
    emit provisioningChanged(m_provisioning);
}

Provisioning RuntimeProvisioning::provisioningFor(const GuestProvisioner::Phase& phase)
{
    using Kind = GuestProvisioner::Phase::Kind;
    switch (phase.kind) {
    case Kind::Downloading: {
        // Without a known total there is no fraction to compute, and the division below would be
        // by zero.
        if (phase.total < 1)
            return Provisioning::running(-1, startLabel);
        constexpr qint64 mib = 1 << 20;
        // With 157286400 of 629145600 bytes the fraction is 0.25 and the label says 150MB of
        // 600MB; the integer division rounds down.
        return Provisioning::running(double(phase.received) / double(phase.total),
                                     u"Downloading Velmora for bare metal, first time only - " +
                                         QString::number(phase.received / mib) + u"MB of " +
                                         QString::number(phase.total / mib) + u"MB");
    }
    case Kind::Verifying:
        return Provisioning::running(1.0, QStringLiteral("Verifying…"));
    case Kind::Installing:
        return Provisioning::running(-1, QStringLiteral("Finishing up…"));
    case Kind::Done:
        return Provisioning::ready();
    }
    return Provisioning::unknown();
}

// "2.1" and "7" become "2.1 (7)"; an empty map gives "0 (0)".
QString RuntimeProvisioning::appVersionString(const QVariantMap& info)
{
    return textOr(info, QStringLiteral("CFBundleShortVersionString")) + u" (" +
           textOr(info, QStringLiteral("CFBundleVersion")) + u')';
}

QString RuntimeProvisioning::resourceRoot(const std::optional<QString>& bundleResources,
                                          const QString& guestDir)
{
    return bundleResources.value_or(guestDir);
}

std::optional<QString> RuntimeProvisioning::bundleResourceFolder()
{
    const QString base = QCoreApplication::applicationDirPath();
    // The folder beside the executable wins over the shared one. The canonical path removes the
    // ".." and any symbolic links.
    for (const QString& candidate :
         QStringList{base + u"/resources", base + u"/../share/velmora"}) {
        if (QFileInfo(candidate).isDir())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return std::nullopt;
}

QCoro::Task<void> RuntimeProvisioning::ensureProvisioned()
{
    QPointer self(this);
    // What the run needs is copied into its frame: the object may go while it waits.
    const Settings settings = m_settings;
    const SetupLog& log = *settings.tools.log;

    if (settings.unlockEncryptedSpace) {
        auto unlock = settings.unlockEncryptedSpace();
        co_await std::move(unlock);
        if (!self)
            co_return;
    }

    const QString root = resourceRoot(settings.bundleResources, settings.guestDir);
    // The log belongs to the owner: it is written only while the owner is there.
    try {
        // The lambda captures copies because it runs off this thread and must not touch the
        // object.
        const bool synced = co_await core::offThread(
            [root, source = settings.sourceDir, version = settings.appVersion] {
                return GuestProvisioner::syncBundledServiceSource(root, source, version);
            });
        if (!self)
            co_return;
        if (synced)
            log.log(u"service-source reconciled to app " + settings.appVersion);
    } catch (const core::Error& error) {
        // A failed sync does not end the run: the image check below still decides the outcome.
        qWarning("service-source sync failed: %s", qUtf8Printable(error.description()));
        if (!self)
            co_return;
        log.log(u"service-source sync failed: " + error.description());
    }

    // With the image already in place the state goes straight to ready, without showing a running
    // step.
    if (!GuestProvisioner::needsProvisioning(settings.guestDir)) {
        if (settings.surfaceSecretPersistenceWarningIfNeeded)
            settings.surfaceSecretPersistenceWarningIfNeeded();
        setProvisioning(Provisioning::ready());
        co_return;
    }

    setProvisioning(Provisioning::running(-1, startLabel));
    auto onPhase = [self](const GuestProvisioner::Phase& phase) {
        if (self)
            self->setProvisioning(provisioningFor(phase));
    };
    std::optional<QString> failure;
    try {
        auto provision =
            GuestProvisioner::provision(settings.manifestURL, settings.guestDir, settings.sourceDir,
                                        root, settings.cacheDir, onPhase, settings.tools);
        co_await std::move(provision);
    } catch (const core::Error& error) {
        // Only the text is kept here, so that both kinds of error share the owner check and the
        // reporting below.
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (failure) {
        qWarning("Velmora setup failed: %s", qUtf8Printable(*failure));
        log.log(u"setup: ABORTED — " + *failure);
        // The screen gets a fixed message; the actual reason goes to the setup log.
        setProvisioning(Provisioning::failed(failureMessage));
        co_return;
    }
    if (settings.surfaceSecretPersistenceWarningIfNeeded)
        settings.surfaceSecretPersistenceWarningIfNeeded();
    // If a Done phase has already set this value, setProvisioning() finds it equal and signals
    // nothing more.
    setProvisioning(Provisioning::ready());
}

} // namespace hosting
