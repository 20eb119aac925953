/*
 * Reads and writes one reserved port as JSON, with three required keys and two optional ones.
 */
#include "RunnerReservedPort.h"

RunnerReservedPort RunnerReservedPort::fromJson(const core::json::Object& object)
{
    RunnerReservedPort out;
    out.port = object.required(QStringLiteral("port")).toInt();
    out.protocolName = object.required(QStringLiteral("protocolName")).toString();
    out.containerPort = object.required(QStringLiteral("containerPort")).toInt();
    out.publicIp = object.optString(QStringLiteral("publicIp"));
    out.label = object.optString(QStringLiteral("label"));
    return out;
}

QJsonObject RunnerReservedPort::toJson() const
{
    QJsonObject object{
        {QStringLiteral("port"), port},
        {QStringLiteral("protocolName"), protocolName},
        {QStringLiteral("containerPort"), containerPort},
    };
    // The optional fields follow the initializer list because an entry there cannot be
    // conditional: a port without a label must end up with no "label" key.
    core::json::putOptional(object, QStringLiteral("publicIp"), publicIp);
    core::json::putOptional(object, QStringLiteral("label"), label);
    return object;
}
