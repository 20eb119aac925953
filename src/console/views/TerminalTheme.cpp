/*
 * Maps a palette to a light or dark terminal scheme, and a scheme to the colours of the window,
 * header, border, surface and text. The functions keep no state, so callers choose the scheme once
 * and pass it to the others.
 */
#include "TerminalTheme.h"

namespace TerminalTheme {

TerminalColorScheme scheme(const QPalette& palette)
{
    // 127 is still dark and 128 already light, on a scale from 0 to 255.
    return palette.color(QPalette::Window).lightness() < 128 ? TerminalColorScheme::dark
                                                             : TerminalColorScheme::light;
}

QColor windowBackground(TerminalColorScheme scheme)
{
    return scheme == TerminalColorScheme::dark ? QColor::fromRgbF(0.05f, 0.06f, 0.08f)
                                               : QColor::fromRgbF(0.96f, 0.97f, 0.985f);
}

QColor headerBackground(TerminalColorScheme scheme)
{
    return scheme == TerminalColorScheme::dark ? QColor::fromRgbF(0.09f, 0.10f, 0.14f)
                                               : QColor::fromRgbF(0.985f, 0.99f, 1.0f);
}

QColor border(TerminalColorScheme scheme)
{
    return scheme == TerminalColorScheme::dark ? QColor::fromRgbF(1, 1, 1, 0.1f)
                                               : QColor::fromRgbF(0, 0, 0, 0.1f);
}

QColor textBackground(TerminalColorScheme scheme, const QPalette& palette)
{
    // The palette matters for the light scheme only, where the surface is its Base colour.
    return scheme == TerminalColorScheme::dark ? QColor::fromRgbF(0.015f, 0.018f, 0.024f)
                                               : palette.color(QPalette::Base);
}

QColor textColor(TerminalColorScheme scheme)
{
    return scheme == TerminalColorScheme::dark ? QColor(48, 209, 88)
                                               : QColor::fromRgbF(0, 0.3f, 0.1f);
}

} // namespace TerminalTheme
