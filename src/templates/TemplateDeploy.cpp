#include "TemplateDeploy.h"

#include <QJsonArray>

namespace TemplateDeploy {

QList<RunnerReservedPort> reservedPorts(const QJsonObject& config)
{
    try {
        const core::json::Object object(config);
        if (!object.contains(QStringLiteral("reservedPorts")))
            return {};
        return object.at(QStringLiteral("reservedPorts")).toList([](const core::json::Value& each) {
            return RunnerReservedPort::fromJson(each.toObject());
        });
    } catch (const core::Error&) {
        return {};
    }
}

} // namespace TemplateDeploy
