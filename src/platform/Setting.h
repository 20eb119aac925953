#pragma once

#include "Preferences.h"

#include <QString>

#include <type_traits>

namespace platform {

// A preference as its subsystem declares it once: the key, the type and the value an absent
// key (or a stored value of another type) reads as.
template <typename T> struct Setting {
    static_assert(std::is_same_v<T, bool>, "only truth values are declared so far");

    QString key;
    T defaultValue{};

    T read(const Preferences& preferences) const
    {
        return preferences.boolValue(key).value_or(defaultValue);
    }
    void write(Preferences& preferences, T value) const { preferences.setBool(key, value); }
};

} // namespace platform
