#include "TemplateRunnerFiles.h"

#include "core/HeldFolder.h"

namespace TemplateRunnerFiles {

void writeComposeAndStarters(const QString& runnerFolder, const DeployTemplate& deployTemplate,
                             qint64 primaryPort)
{
    const QString compose = TemplateDeploy::substituteVELMORAPorts(
        deployTemplate.compose, primaryPort, deployTemplate.extraPorts);
    core::HeldFolder::at(runnerFolder).writeAtomically(composeFileName, compose.toUtf8());
    TemplateDeploy::writeStarterFiles(deployTemplate.id, runnerFolder);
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
