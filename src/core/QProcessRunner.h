#pragma once

#include "ProcessRunner.h"

namespace core {

// Runs processes with QProcess in the calling thread's event loop.
class QProcessRunner final : public ProcessRunner {
public:
    QCoro::Task<ProcessResult> run(ProcessRequest request) override;
};

} // namespace core
