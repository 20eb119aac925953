#include "TemplateRunnerFiles.h"

#include "templates/HeldFolder.h"

#include "core/AtomicFile.h"
#include "runners/RunnerConfig.h"

namespace {

constexpr qint64 kMaxConfigBytes = 4 * 1024 * 1024;

} // namespace

namespace TemplateRunnerFiles {

QString runnerFolder(const QString& runnerId)
{
    return RunnerConfigFile::forRunner(runnerId).runnerFolder();
}

void writeComposeAndStarters(const QString& runnerFolder, const DeployTemplate& deployTemplate,
                             qint64 primaryPort)
{
    const QString compose = TemplateDeploy::substituteVELMORAPorts(
        deployTemplate.compose, primaryPort, deployTemplate.extraPorts);
    HeldFolder(runnerFolder).writeAtomically(composeFileName, compose.toUtf8());
    TemplateDeploy::writeStarterFiles(deployTemplate.id, runnerFolder);
}

bool mergeSettings(const QString& runnerFolder, const TemplateDeploy::ConfigSettings& settings)
{
    const QString relative = RunnerConfig::relativePath;
    try {
        const HeldFolder folder(runnerFolder);
        folder.ensureFolder(relative.section(u'/', 0, -2));
        const std::optional<QByteArray> existing = folder.read(relative, kMaxConfigBytes);
        const std::optional<QByteArray> merged = TemplateDeploy::configJSON(existing, settings);
        if (!merged)
            return false;
        folder.writeAtomically(relative, *merged);
        return true;
    } catch (const core::FileError&) {
        return false;
    }
}

TemplateDeploy::ConfigSettings settingsFor(const DeployTemplate& deployTemplate,
                                           QList<RunnerReservedPort> reservedPorts,
                                           QList<TemplateRequestFieldValue> fieldValues)
{
    TemplateDeploy::ConfigSettings settings;
    settings.extraPorts = deployTemplate.extraPorts;
    settings.hostServices = deployTemplate.hostServices.value_or(QList<HostServiceDeclaration>{});
    settings.testCommands = deployTemplate.testCommands.value_or(QList<TestCommand>{});
    settings.readyCheck = deployTemplate.readyCheck;
    settings.reservedPorts = std::move(reservedPorts);
    settings.fieldValues = std::move(fieldValues);
    return settings;
}

} // namespace TemplateRunnerFiles
