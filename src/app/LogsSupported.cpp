/*
 * Looks the type up in a fixed set of names, built on the first call; the match is exact, so
 * "Docker" gives false, and an absent type is not looked up.
 */
#include "LogsSupported.h"

#include <QSet>

namespace app {

bool logsSupported(const std::optional<QString>& type)
{
    static const QSet<QString> withLogs = {
        QStringLiteral("docker"), QStringLiteral("docker-compose"), QStringLiteral("nodejs"),
        QStringLiteral("wasm"),   QStringLiteral("python"),         QStringLiteral("php"),
        QStringLiteral("ruby"),   QStringLiteral("deno"),           QStringLiteral("bun"),
        QStringLiteral("go"),     QStringLiteral("rust"),
    };
    return type && withLogs.contains(*type);
}

} // namespace app
