#pragma once

namespace core {

// Sets `field` to `value`; true when that changed it (for models that tell of a change once).
template <typename T> bool assign(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace core
