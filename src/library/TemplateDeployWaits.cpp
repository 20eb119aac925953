/*
 * Polls by coroutine until a step of a template's installation succeeds or its attempts run out,
 * and works out which port offsets and readiness check a template gets. The loops share one shape:
 * try, return at the first success, pause only if another attempt follows. Settings and callbacks
 * are taken by value, so the coroutine keeps its own copies while suspended.
 */
#include "TemplateDeployWaits.h"

#include <algorithm>

namespace TemplateDeploy {

QCoro::Task<bool> appendReservedPort(RunnerReservedPort port, int attempts, ReadConfig read,
                                     WriteConfig write, Pause sleep)
{
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Nothing is awaited between the read and the write, so no other coroutine on this thread
        // can run between them. A failed read, update or write alike uses up the attempt.
        if (const std::optional<QByteArray> bytes = read()) {
            if (const std::optional<QByteArray> updated = addReservedPort(port, *bytes)) {
                if (write(*updated))
                    co_return true;
            }
        }
        if (attempt < attempts)
            co_await sleep();
    }
    co_return false;
}

QCoro::Task<DockerProvisioningOutcome>
waitForDockerProvisioning(int maxAttempts, DockerStatusProbe status, Pause sleep)
{
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        if (const std::optional<DockerRuntimeStatus> current = co_await status()) {
            // Tested before the state, so a runtime reported as installed is ready even if its
            // state says "failed". Any state other than "failed" just means waiting on.
            if (current->installed)
                co_return DockerProvisioningOutcome::ready();
            if (current->state == u"failed")
                co_return DockerProvisioningOutcome::failed(current->error);
        }
        if (attempt < maxAttempts)
            co_await sleep();
    }
    co_return DockerProvisioningOutcome::timedOut();
}

QCoro::Task<bool> waitForComposeVisibleToGuest(int attempts, ComposeVisibleProbe check,
                                               Pause sleep)
{
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (co_await check())
            co_return true;
        if (attempt < attempts)
            co_await sleep();
    }
    co_return false;
}

QCoro::Task<bool> persistReservedPorts(PersistedSettings settings, int attempts, ReadConfig read,
                                       WriteConfig write, Pause sleep)
{
    // Built once, as the settings stay the same between attempts; only the file's bytes are read
    // afresh and merged with them.
    ConfigSettings merged;
    merged.extraPorts = settings.extraPorts;
    merged.hostServices = settings.hostServices;
    merged.testCommands = settings.testCommands;
    merged.mailEnabled = false;
    merged.genericMailEnvironment = false;
    merged.readyCheck = settings.readyCheck;
    merged.reservedPorts = settings.ports;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (const std::optional<QByteArray> bytes = read()) {
            if (const std::optional<QByteArray> config = configJSON(*bytes, merged)) {
                if (write(*config))
                    co_return true;
            }
        }
        if (attempt < attempts)
            co_await sleep();
    }
    co_return false;
}

QList<qint64> reservationOffsets(const DeployTemplate& deployTemplate,
                                 bool exposeExtraPortsChecked)
{
    // A non-empty port list decides alone, and the checkbox is not consulted. An empty list counts
    // as none. The list is copied because the template is const; duplicates stay.
    if (deployTemplate.externalPorts && !deployTemplate.externalPorts->isEmpty()) {
        QList<qint64> sorted = *deployTemplate.externalPorts;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    QList<qint64> offsets;
    if (!exposeExtraPortsChecked)
        return offsets;
    // The upper bound is included: 2 extra ports give offsets 0, 1 and 2, and 0 extra ports still
    // give offset 0.
    for (qint64 offset = 0; offset <= deployTemplate.extraPorts; ++offset)
        offsets.append(offset);
    return offsets;
}

std::optional<TemplateReadyCheck> effectiveReadyCheck(const DeployTemplate& deployTemplate)
{
    if (deployTemplate.readyCheck)
        return deployTemplate.readyCheck;
    if (deployTemplate.id.toLower() == u"ghost") {
        // Only the path and the attempts are set; the other fields keep the defaults of their
        // type.
        TemplateReadyCheck ghost;
        ghost.path = QStringLiteral("/");
        ghost.attempts = 180;
        return ghost;
    }
    return std::nullopt;
}

} // namespace TemplateDeploy
