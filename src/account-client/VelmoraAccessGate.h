#pragma once

#include <optional>

// What still stands between the user and the main window on the account side: signing in, or
// naming the project after signing in.
enum class VelmoraGateStep { signIn, nameProject };

// Whether the main window is locked behind the account, and at which step.
struct VelmoraAccessGate {
    bool isLocked = false;
    std::optional<VelmoraGateStep> step;

    bool operator==(const VelmoraAccessGate&) const = default;
};
