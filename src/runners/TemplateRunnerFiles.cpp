/*
 * Puts a template's files and settings into a Runner's folder. The compose file and starters are
 * written without looking at the guest's configuration, while the settings merge needs a
 * configuration file that already exists, so mergeSettings reports false until then and can be
 * called again. settingsFor gathers the input of that merge and touches no files.
 */
#include "TemplateRunnerFiles.h"

#include "templates/HeldFolder.h"

#include "core/AtomicFile.h"
#include "core/FileBelowRead.h"
#include "runners/RunnerConfig.h"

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
    // The compose file goes first: if its write throws, no starter files are written.
    HeldFolder(runnerFolder).writeAtomically(composeFileName, compose.toUtf8());
    TemplateDeploy::writeStarterFiles(deployTemplate.id, runnerFolder);
}

bool mergeSettings(const QString& runnerFolder, const TemplateDeploy::ConfigSettings& settings)
{
    const RunnerConfigFile file(runnerFolder);
    try {
        // Held until the function returns, so no other writer that takes this lock can change the
        // file between the read and the write.
        const std::unique_lock<std::mutex> lock = file.lockForWriting();
        // The guest writes the file when it creates the Runner. Until this computer sees it
        // through the shared folder the attempt fails: a fresh object written here would take
        // the place of the guest's settings.
        const core::FileBelowRead existing = file.read();
        if (!existing.found())
            return false;
        const std::optional<QByteArray> merged =
            TemplateDeploy::configJSON(existing.bytes, settings);
        if (!merged)
            return false;
        file.writeBytes(*merged);
        return true;
    } catch (const core::Error&) {
        // Turns a thrown core::Error into the same result as a missing file, so the caller sees
        // one kind of failure.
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
