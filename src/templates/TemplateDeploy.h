#pragma once

#include "RunnerReservedPort.h"

#include <QJsonObject>
#include <QList>

// Readers and writers of the keys a template install keeps in a Runner's configuration file.
namespace TemplateDeploy {

// The "reservedPorts" member of a configuration object, decoded as one list: empty when the
// member is absent or when it, or any one of its elements, does not decode. Never fails.
QList<RunnerReservedPort> reservedPorts(const QJsonObject& config);

} // namespace TemplateDeploy
