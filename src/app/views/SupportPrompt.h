#pragma once

#include <QCoroTask>
#include <QUrl>

#include <functional>

class QWidget;

namespace app {

// The Help menu's support command: a notice first (opened over `parent`, never blocking the
// event loop), the support site only when confirmed. `open` opens an address in the browser.
// True when the site was opened.
QCoro::Task<bool> openSupport(QWidget* parent, std::function<bool(const QUrl&)> open);

} // namespace app
