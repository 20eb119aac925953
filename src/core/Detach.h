#pragma once

#include <QCoroTask>

#include <exception>

namespace core {

// Lets `task` run to its end on its own. Whatever it throws is caught and logged with
// qWarning as "Velmora: <what> failed: <text>" (core::Error → description(), any other
// std::exception → what()). The only way to start a task nobody awaits.
void detach(QCoro::Task<void>&& task, const char* what);

// Logs the exception the way detach does. For code that supervises tasks itself.
void logTaskFailure(const char* what, std::exception_ptr error);

} // namespace core
