#pragma once

#include <QUrl>

#include <functional>

class QWidget;

namespace app {

// The Help menu's support command: a notice first, the support site only when confirmed.
// `open` opens an address in the browser. True when the site was opened.
bool openSupport(QWidget* parent, const std::function<bool(const QUrl&)>& open);

} // namespace app
