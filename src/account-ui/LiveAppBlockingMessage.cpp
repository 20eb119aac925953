/*
 * Drops the empty names and builds one sentence from the rest.
 */
#include "LiveAppBlockingMessage.h"

namespace LiveAppBlockingMessage {

std::optional<QString> text(const QStringList& names)
{
    QStringList kept;
    for (const QString& name : names)
        if (!name.isEmpty())
            kept.append(name);
    if (kept.isEmpty())
        return std::nullopt;
    // The plural follows the kept names: "" and "A" give "variable", while "A" and "A" give
    // "variables".
    return QStringLiteral("The docker compose file uses environment variable") +
           (kept.size() == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" that can not be used with Live App: ") +
           kept.join(QStringLiteral(", "));
}

} // namespace LiveAppBlockingMessage
