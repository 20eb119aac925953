#pragma once

#include <QString>

#include <optional>

namespace app {

// Whether a Runner of this type has logs to show: the container and process runtimes do; a
// static site, a Runner without a type and any unknown type do not.
bool logsSupported(const std::optional<QString>& type);

} // namespace app
