/*
 * Builds the runtime settings for a new Runner and maps them, with their nested mail record, to
 * and from JSON.
 */
#include "RunnerCreateRuntime.h"

#include "RecordJson.h"

using namespace guestjson;

RunnerMailConfiguration RunnerMailConfiguration::fromJson(const Object& o)
{
    // Both members are bool, so the order here must follow the struct's declaration; swapped
    // values would still compile.
    return {boolean(o, QStringLiteral("enabled")), boolean(o, QStringLiteral("genericEnv"))};
}

QJsonObject RunnerMailConfiguration::toJson() const
{
    return {{QStringLiteral("enabled"), enabled}, {QStringLiteral("genericEnv"), genericEnv}};
}

std::optional<RunnerCreateRuntime> RunnerCreateRuntime::withMail(bool enabled, bool genericEnv)
{
    if (!enabled)
        return std::nullopt;
    // The off case has already returned, so a mail record built here always has enabled set to
    // true.
    return RunnerCreateRuntime{RunnerMailConfiguration{true, genericEnv}, std::nullopt,
                               std::nullopt};
}

RunnerCreateRuntime RunnerCreateRuntime::withExtraPorts(qint64 count,
                                                        std::optional<RunnerMailConfiguration> mail)
{
    // The count is stored as given, even zero, so extraPorts is always present in this result,
    // while mail may still be absent.
    return RunnerCreateRuntime{std::move(mail), count, std::nullopt};
}

QJsonObject RunnerCreateRuntime::jsonObject() const
{
    QJsonObject o;
    put(o, QStringLiteral("mail"), mail);
    put(o, QStringLiteral("extraPorts"), extraPorts);
    put(o, QStringLiteral("entryPoint"), entryPoint);
    return o;
}

RunnerCreateRuntime RunnerCreateRuntime::fromJson(const Object& o)
{
    return {optRecord<RunnerMailConfiguration>(o, QStringLiteral("mail")),
            o.optInt(QStringLiteral("extraPorts")), o.optString(QStringLiteral("entryPoint"))};
}
