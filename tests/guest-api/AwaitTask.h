#pragma once

// The guest tests' name for testsupport::waitFor: runs a task to its end and hands back its
// result, rethrowing its exception.

#include "support/WaitFor.h"

namespace guesttest {

template <typename T> T awaitTask(QCoro::Task<T>&& task)
{
    return testsupport::waitFor(std::move(task));
}

} // namespace guesttest
