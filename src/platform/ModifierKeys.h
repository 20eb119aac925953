#pragma once

namespace platform {

// The modifier keys held down at this moment. The Option key of the reset offer is Alt here.
class ModifierKeys {
public:
    virtual ~ModifierKeys() = default;
    virtual bool optionDown() const = 0;
};

} // namespace platform
