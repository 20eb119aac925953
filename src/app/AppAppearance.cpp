/*
 * Converts the appearance choice between its enum case, stored text, label and colour scheme.
 * stored() reads the setting and matches the text through fromRawValue, and store() writes
 * rawValue(). Since fromRawValue compares against rawValue() as well, both directions share one
 * spelling.
 */
#include "AppAppearance.h"

#include "platform/Preferences.h"

#include <QHashFunctions>

platform::Setting<QString> AppAppearance::setting()
{
    return {QStringLiteral("appearance"), QStringLiteral("system")};
}

QList<AppAppearance> AppAppearance::allCases()
{
    // fromRawValue searches this list, so a case left out could be stored but would read back as
    // system.
    return {system, dark, light};
}

AppAppearance AppAppearance::fromStoredValue(const QString& stored)
{
    return fromRawValue(stored).value_or(system);
}

std::optional<AppAppearance> AppAppearance::fromRawValue(const QString& raw)
{
    for (AppAppearance candidate : allCases())
        if (candidate.rawValue() == raw)
            return candidate;
    return std::nullopt;
}

AppAppearance AppAppearance::stored(const platform::Preferences& preferences)
{
    return fromStoredValue(setting().read(preferences));
}

void AppAppearance::store(platform::Preferences& preferences) const
{
    setting().write(preferences, rawValue());
}

QString AppAppearance::rawValue() const
{
    switch (m_case) {
    case system:
        return QStringLiteral("system");
    case dark:
        return QStringLiteral("dark");
    case light:
        return QStringLiteral("light");
    }
    // A new case needs its own return above, because reaching this point is undefined behaviour in
    // release builds.
    Q_UNREACHABLE();
    return QString();
}

QString AppAppearance::label() const
{
    switch (m_case) {
    case system:
        return QStringLiteral("System");
    case dark:
        return QStringLiteral("Dark");
    case light:
        return QStringLiteral("Light");
    }
    Q_UNREACHABLE();
    return QString();
}

std::optional<ColorScheme> AppAppearance::colorScheme() const
{
    switch (m_case) {
    case system:
        return std::nullopt;
    case dark:
        return ColorScheme::dark;
    case light:
        return ColorScheme::light;
    }
    Q_UNREACHABLE();
    return std::nullopt;
}

size_t qHash(AppAppearance appearance, size_t seed) noexcept
{
    // Equal cases have equal raw values, so the hash agrees with operator==.
    return qHash(appearance.rawValue(), seed);
}
