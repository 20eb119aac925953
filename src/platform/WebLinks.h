#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace platform {

class Desktop;

// The address in `text` when it is an absolute http or https address with a host; none for
// anything else (file:, javascript:, relative or unparsable text).
std::optional<QUrl> webAddress(const QString& text);

// Opens `text` in the default browser when it is a web address; false when it is not or the
// browser could not be started.
bool openWebAddress(Desktop& desktop, const QString& text);

} // namespace platform
