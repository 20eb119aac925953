#pragma once

#include "templates/DeployTemplate.h"
#include "templates/TemplateDeploy.h"

#include <QString>

// Writing a template into the folder of the Runner made from it (RunnerConfigFile::runnerFolder,
// in the data folder shared with the guest); everything is written relative to it, atomically
// and without following links the guest may have left there. The template's settings go into
// ".tovel/config.json" through its one writer, RunnerConfigFile::mergeTemplateSettings.
namespace TemplateRunnerFiles {

inline const QString composeFileName = QStringLiteral("docker-compose.yml");

// "docker-compose.yml" (the template's compose text with the Runner's ports filled in; an
// existing file is replaced) and the template's missing starter files. Throws core::FileError.
void writeComposeAndStarters(const QString& runnerFolder, const DeployTemplate& deployTemplate,
                             qint64 primaryPort);

// The settings a template contributes, with the install's reserved ports and answers.
TemplateDeploy::ConfigSettings settingsFor(const DeployTemplate& deployTemplate,
                                           QList<RunnerReservedPort> reservedPorts,
                                           QList<TemplateRequestFieldValue> fieldValues);

} // namespace TemplateRunnerFiles
