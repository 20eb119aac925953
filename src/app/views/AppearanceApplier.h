#pragma once

#include "app/AppAppearance.h"

#include <QObject>
#include <QPalette>

#include <optional>

namespace platform {
class Preferences;
}

// Applies the stored appearance to every window of the application: a dark or light palette,
// or, for "system" and any other stored text, the palette the desktop gave at start-up. A
// change of the preference applies at once.
class AppearanceApplier final : public QObject {
    Q_OBJECT
public:
    // Call after the application object exists. `preferences` must outlive the applier.
    explicit AppearanceApplier(platform::Preferences& preferences, QObject* parent = nullptr);

    // The scheme applied now; none while following the desktop.
    std::optional<ColorScheme> appliedScheme() const { return m_applied; }

    static QPalette paletteFor(ColorScheme scheme);

private:
    void apply();

    platform::Preferences& m_preferences;
    QPalette m_desktopPalette;
    std::optional<ColorScheme> m_applied;
};
