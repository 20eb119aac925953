#pragma once

#include "templates/DeployTemplate.h"
#include "templates/TemplateDeploy.h"

#include <QString>

// Writing a template into the folder of the Runner made from it. The folder is the one the
// Runner configuration reader uses (RunnerConfigFile::forRunner, in the data folder shared with
// the guest); everything is written relative to it, atomically and without following links the
// guest may have left there.
namespace TemplateRunnerFiles {

inline const QString composeFileName = QStringLiteral("docker-compose.yml");

// The folder of Runner `runnerId` in the data folder shared with the guest. Throws
// UnsafeRunnerIdError for an id that would not name exactly one folder there.
QString runnerFolder(const QString& runnerId);

// "docker-compose.yml" (the template's compose text with the Runner's ports filled in; an
// existing file is replaced) and the template's missing starter files. Throws core::FileError.
void writeComposeAndStarters(const QString& runnerFolder, const DeployTemplate& deployTemplate,
                             qint64 primaryPort);

// One attempt to merge `settings` into the Runner's ".tovel/config.json" that the guest wrote:
// under the file's write lock, read it (bytes that are not a JSON object start empty), merge,
// write it back atomically. False, and nothing written, when the file is missing or unreadable
// or the write fails.
bool mergeSettings(const QString& runnerFolder, const TemplateDeploy::ConfigSettings& settings);

// The settings a template contributes, with the install's reserved ports and answers.
TemplateDeploy::ConfigSettings settingsFor(const DeployTemplate& deployTemplate,
                                           QList<RunnerReservedPort> reservedPorts,
                                           QList<TemplateRequestFieldValue> fieldValues);

} // namespace TemplateRunnerFiles
