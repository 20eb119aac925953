/*
 * Keeps the application's palette in step with the stored appearance preference. The constructor
 * saves the desktop's palette and applies the stored choice; later changes arrive through the
 * preferences' changed signal and take the same path through apply(). The palette is set on
 * QApplication, so windows already open follow without being known here.
 */
#include "AppearanceApplier.h"

#include "platform/Preferences.h"
#include "widgets/ViewStyle.h"

#include <QApplication>

// The desktop's palette must be read before the first apply() replaces it, or following the
// desktop again would bring back a forced palette.
AppearanceApplier::AppearanceApplier(platform::Preferences& preferences, QObject* parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_desktopPalette(QApplication::palette())
{
    connect(&m_preferences, &platform::Preferences::changed, this, [this](const QString& key) {
        // The signal comes with the key that changed; other preferences must not reset the
        // palette.
        if (key == AppAppearance::setting().key)
            apply();
    });
    apply();
}

void AppearanceApplier::apply()
{
    const std::optional<ColorScheme> scheme = AppAppearance::stored(m_preferences).colorScheme();
    QApplication::setPalette(scheme ? paletteFor(*scheme) : m_desktopPalette);
    m_applied = scheme;
}

QPalette AppearanceApplier::paletteFor(ColorScheme scheme)
{
    QPalette palette;
    const bool dark = scheme == ColorScheme::dark;
    const QColor window = dark ? QColor(0x2b, 0x2b, 0x2d) : QColor(0xec, 0xec, 0xec);
    const QColor base = dark ? QColor(0x1e, 0x1e, 0x20) : QColor(0xff, 0xff, 0xff);
    const QColor text = dark ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x1d, 0x1d, 0x1f);
    const QColor button = dark ? QColor(0x3a, 0x3a, 0x3c) : QColor(0xf6, 0xf6, 0xf6);
    const QColor highlight = ViewStyle::blue();
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    // In the light scheme alternate rows take the window's grey, 0xec, against the white base.
    palette.setColor(QPalette::AlternateBase, dark ? QColor(0x26, 0x26, 0x28) : window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText,
                     dark ? QColor(0x8e, 0x8e, 0x93) : QColor(0x8e, 0x8e, 0x93));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Link, highlight);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, dark ? QColor(0x4a, 0x4a, 0x4c) : Qt::white);
    palette.setColor(QPalette::Midlight,
                     dark ? QColor(0x40, 0x40, 0x42) : QColor(0xe0, 0xe0, 0xe0));
    palette.setColor(QPalette::Mid, dark ? QColor(0x30, 0x30, 0x32) : QColor(0xb0, 0xb0, 0xb0));
    palette.setColor(QPalette::Dark, dark ? QColor(0x18, 0x18, 0x1a) : QColor(0x90, 0x90, 0x90));
    palette.setColor(QPalette::Shadow, Qt::black);
    // Must follow the setColor calls above: without a group they set the colour for every group,
    // Disabled included, and would undo this. Disabled text keeps its colour at 35 % opacity, so
    // it fades towards whatever is behind it.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        QColor disabled = text;
        disabled.setAlphaF(0.35f);
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    return palette;
}
