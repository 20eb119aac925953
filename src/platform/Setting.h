#pragma once

#include "Preferences.h"

#include <QString>

#include <optional>
#include <type_traits>

namespace platform {

// A preference as its subsystem declares it once: the key, the type (a truth value, an integer
// or text) and the value an absent key (or a stored value of another type) reads as.
template <typename T> struct Setting {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, qint64> ||
                      std::is_same_v<T, QString>,
                  "a declared setting is a truth value, an integer or text");

    QString key;
    T defaultValue{};

    // The stored value; none when the key is absent or holds a value of another type.
    std::optional<T> stored(const Preferences& preferences) const
    {
        if constexpr (std::is_same_v<T, bool>)
            return preferences.boolValue(key);
        else if constexpr (std::is_same_v<T, qint64>)
            return preferences.integer(key);
        else
            return preferences.text(key);
    }
    T read(const Preferences& preferences) const
    {
        return stored(preferences).value_or(defaultValue);
    }
    void write(Preferences& preferences, T value) const
    {
        if constexpr (std::is_same_v<T, bool>)
            preferences.setBool(key, value);
        else if constexpr (std::is_same_v<T, qint64>)
            preferences.setInteger(key, value);
        else
            preferences.setText(key, value);
    }
};

} // namespace platform
