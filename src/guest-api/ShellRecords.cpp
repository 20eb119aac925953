/*
 * Maps the reply to a shell start and the list of containers to and from JSON.
 */
#include "ShellRecords.h"

#include "RecordJson.h"

using namespace guestjson;

ShellSessionStart ShellSessionStart::fromJson(const Object& o)
{
    // Two strings filled by position: the session id must come first, as in the struct.
    return {text(o, QStringLiteral("sessionId")), text(o, QStringLiteral("container"))};
}

QJsonObject ShellSessionStart::toJson() const
{
    return {{QStringLiteral("sessionId"), sessionId}, {QStringLiteral("container"), container}};
}

ShellContainerList ShellContainerList::fromJson(const Object& o)
{
    return {texts(o, QStringLiteral("containers"))};
}

QJsonObject ShellContainerList::toJson() const
{
    return {{QStringLiteral("containers"), array(containers)}};
}
