#pragma once

#include "platform/Setting.h"

#include <QList>
#include <QString>

#include <optional>

// The colour scheme a window is asked to use; none follows the desktop's own setting.
enum class ColorScheme { dark, light };

// The appearance the user chose, stored as text under "appearance" ("system" when absent).
class AppAppearance final {
public:
    enum class Case { system, dark, light };
    using enum Case;

    // "appearance", text, "system" when absent.
    static platform::Setting<QString> setting();

    constexpr AppAppearance(Case value)
        : m_case(value)
    {
    }

    // The three cases in their fixed order.
    static QList<AppAppearance> allCases();
    // The case whose raw value equals `stored` exactly (letter case included), else system.
    static AppAppearance fromStoredValue(const QString& stored);
    // The same exact match, but none for any other text.
    static std::optional<AppAppearance> fromRawValue(const QString& raw);
    // The stored choice (fromStoredValue; an absent or non-text value counts as "system").
    static AppAppearance stored(const platform::Preferences& preferences);
    // Stores this case's raw value.
    void store(platform::Preferences& preferences) const;

    Case value() const { return m_case; }
    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString label() const;
    std::optional<ColorScheme> colorScheme() const;

    friend bool operator==(AppAppearance a, AppAppearance b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

size_t qHash(AppAppearance appearance, size_t seed = 0) noexcept;
