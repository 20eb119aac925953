#pragma once

#include "guest-api/CheckRecords.h"
#include "templates/DeployTemplate.h"
#include "guest-api/RunnerReservedPort.h"
#include "templates/TemplateDeploy.h"

#include <QByteArray>
#include <QList>

#include <QCoroTask>

#include <functional>
#include <optional>

// Retried steps for installing a template and the small rules next to them (the New Runner
// sheet's install keeps its own waits and does not call these). Every dependency is an
// argument: the caller reads and writes the configuration file, probes the guest and pauses
// between attempts (on its sleeper), and chooses the number of attempts. An attempt that fails
// is followed by one pause when attempts remain; n attempts make at most n − 1 pauses, and fewer
// than one attempt fails at once without calling anything.
namespace TemplateDeploy {

using ReadConfig = std::function<std::optional<QByteArray>()>;
using WriteConfig = std::function<bool(const QByteArray&)>;
using Pause = std::function<QCoro::Task<void>()>;
using DockerStatusProbe = std::function<QCoro::Task<std::optional<DockerRuntimeStatus>>()>;
using ComposeVisibleProbe = std::function<QCoro::Task<bool>()>;

// Appends `port` to the file's reserved ports; each attempt reads the file again. True once
// written; bytes that are not a JSON object are never written over.
QCoro::Task<bool> appendReservedPort(RunnerReservedPort port, int attempts, ReadConfig read,
                                     WriteConfig write, Pause sleep);

// Waits for the guest's Docker runtime: `ready` once installed, `failed` (with the guest's text)
// at once when the guest reports the install failed, `timedOut` when the attempts run out. A
// probe that gets no answer counts as a failed attempt.
QCoro::Task<DockerProvisioningOutcome>
waitForDockerProvisioning(int maxAttempts, DockerStatusProbe status, Pause sleep);

// Waits until the guest sees the Runner's compose file.
QCoro::Task<bool> waitForComposeVisibleToGuest(int attempts, ComposeVisibleProbe check,
                                               Pause sleep);

// Merges the reserved ports and the template's settings (no mail, no request fields) into the
// file; each attempt reads the file again.
struct PersistedSettings {
    QList<RunnerReservedPort> ports;
    qint64 extraPorts = 0;
    std::optional<TemplateReadyCheck> readyCheck;
    QList<HostServiceDeclaration> hostServices;
    QList<TestCommand> testCommands;
};
QCoro::Task<bool> persistReservedPorts(PersistedSettings settings, int attempts, ReadConfig read,
                                       WriteConfig write, Pause sleep);

// The offsets reservationOffsetsWithProtocol gives, without their protocols. A negative extra
// port count gives no offsets.
QList<qint64> reservationOffsets(const DeployTemplate& deployTemplate,
                                 bool exposeExtraPortsChecked);

// The template's own readiness check; for "ghost" (any letter case) without one, a probe of "/"
// with 180 attempts; else none.
std::optional<TemplateReadyCheck> effectiveReadyCheck(const DeployTemplate& deployTemplate);

} // namespace TemplateDeploy
