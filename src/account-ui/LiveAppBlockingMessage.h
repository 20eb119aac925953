#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Why a Runner cannot have Live App: the compose variables the fallback cannot carry.
namespace LiveAppBlockingMessage {

// None when no name is left after dropping the empty ones; else "The docker compose file uses
// environment variable(s) that can not be used with Live App: " and the names joined by ", ",
// in their order, neither trimmed, sorted nor de-duplicated.
std::optional<QString> text(const QStringList& names);

} // namespace LiveAppBlockingMessage
