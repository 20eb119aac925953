#pragma once

#include "console/TerminalSessionModel.h"
#include "platform/linux/PTYProcess.h"

namespace testsupport {

// The real pseudo-terminal shell, as the application starts it.
inline TerminalSessionModel::StartShell ptyShell()
{
    return [](const TerminalSessionModel::ShellLaunch& launch, QObject* parent) {
        return new platform::PTYProcess(launch.program, launch.arguments, launch.environment,
                                        launch.workingDirectory, launch.columns, launch.rows,
                                        parent);
    };
}

} // namespace testsupport
