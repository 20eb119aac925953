#pragma once

#include "Preferences.h"

#include "core/StoredItems.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <type_traits>

namespace platform {

// A preference as its subsystem declares it once: the key, the type (a truth value, an integer,
// a real number, text, bytes or a dictionary) and the value an absent key (or a stored value of
// another type) reads as.
template <typename T> struct Setting {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, qint64> ||
                      std::is_same_v<T, double> || std::is_same_v<T, QString> ||
                      std::is_same_v<T, QByteArray> || std::is_same_v<T, QJsonObject>,
                  "a declared setting is a truth value, an integer, a real number, text, bytes "
                  "or a dictionary");

    QString key;
    T defaultValue{};

    // The stored value; none when the key is absent or holds a value of another type.
    std::optional<T> stored(const Preferences& preferences) const
    {
        if constexpr (std::is_same_v<T, bool>)
            return preferences.boolValue(key);
        else if constexpr (std::is_same_v<T, qint64>)
            return preferences.integer(key);
        else if constexpr (std::is_same_v<T, double>)
            return preferences.real(key);
        else if constexpr (std::is_same_v<T, QString>)
            return preferences.text(key);
        else if constexpr (std::is_same_v<T, QByteArray>)
            return preferences.bytes(key);
        else
            return preferences.dictionary(key);
    }
    T read(const Preferences& preferences) const
    {
        return stored(preferences).value_or(defaultValue);
    }
    void write(Preferences& preferences, const T& value) const
    {
        if constexpr (std::is_same_v<T, bool>)
            preferences.setBool(key, value);
        else if constexpr (std::is_same_v<T, qint64>)
            preferences.setInteger(key, value);
        else if constexpr (std::is_same_v<T, double>)
            preferences.setReal(key, value);
        else if constexpr (std::is_same_v<T, QString>)
            preferences.setText(key, value);
        else if constexpr (std::is_same_v<T, QByteArray>)
            preferences.setBytes(key, value);
        else
            preferences.setDictionary(key, value);
    }
    void remove(Preferences& preferences) const { preferences.remove(key); }

    // The declaration as a catalogue of stored items lists it.
    core::SettingItem item() const
    {
        using Kind = core::SettingItem::Kind;
        if constexpr (std::is_same_v<T, bool>)
            return {key, Kind::truthValue};
        else if constexpr (std::is_same_v<T, qint64>)
            return {key, Kind::integer};
        else if constexpr (std::is_same_v<T, double>)
            return {key, Kind::real};
        else if constexpr (std::is_same_v<T, QString>)
            return {key, Kind::text};
        else if constexpr (std::is_same_v<T, QByteArray>)
            return {key, Kind::bytes};
        else
            return {key, Kind::dictionary};
    }
};

// What a declared setting holds, as one line for a person to read: "true", a number, text in
// double quotes, the size of bytes or of a dictionary (their contents are never shown), "not
// set", or a remark when the key holds a value of another type.
QString describeStored(const core::SettingItem& item, const Preferences& preferences);

} // namespace platform
