#pragma once

#include <QCoroTask>

#include <exception>
#include <utility>

namespace core {

// Lets `task` run to its end on its own. Whatever it throws is caught and logged with
// qWarning as "Velmora: <what> failed: <text>" (core::Error → description(), any other
// std::exception → what()). The only way to start a task nobody awaits.
//
// Beware `detach([this] () -> QCoro::Task<void> { ... }(), "…")`: a coroutine lambda keeps its
// captures in the closure, which dies at the end of the statement, while the coroutine runs
// on. Pass values as parameters of a coroutine function instead (they are copied into its
// frame), or keep the closure alive (KeyedTask does so for its factories).
void detach(QCoro::Task<void>&& task, const char* what);

// The same for a task whose result nobody needs (a stop started by a button, say).
template <typename T> void detach(QCoro::Task<T>&& task, const char* what)
{
    detach([](QCoro::Task<T> awaited) -> QCoro::Task<void> { co_await awaited; }(std::move(task)),
           what);
}

// Logs the exception the way detach does. For code that supervises tasks itself.
void logTaskFailure(const char* what, std::exception_ptr error);

} // namespace core
