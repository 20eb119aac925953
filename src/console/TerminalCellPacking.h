#pragma once

// How the emulator packs the library's cells and colours (shared by its source files).

#include "TerminalEmulator.h"

#include <vterm.h>


#include <cstdint>
#include <cstring>

namespace terminalcells {

// Hyperlink targets kept; a cell whose link was forgotten shows plain text.
constexpr std::uint32_t linkLimit = 4096;

inline std::uint32_t pack(const VTermColor& color)
{
    static_assert(sizeof(VTermColor) == sizeof(std::uint32_t));
    std::uint32_t packed;
    std::memcpy(&packed, &color, sizeof packed);
    return packed;
}

inline VTermColor unpack(std::uint32_t packed)
{
    VTermColor color;
    std::memcpy(&color, &packed, sizeof color);
    return color;
}

inline std::uint8_t attributesOf(const VTermScreenCell& cell)
{
    std::uint8_t attributes = 0;
    if (cell.attrs.bold)
        attributes |= TerminalEmulator::bold;
    if (cell.attrs.italic)
        attributes |= TerminalEmulator::italic;
    if (cell.attrs.underline)
        attributes |= TerminalEmulator::underline;
    if (cell.attrs.reverse)
        attributes |= TerminalEmulator::reverse;
    if (cell.attrs.strike)
        attributes |= TerminalEmulator::strike;
    if (cell.attrs.blink)
        attributes |= TerminalEmulator::blink;
    return attributes;
}

inline TerminalEmulator::StoredCell stored(const VTermScreenCell& cell)
{
    TerminalEmulator::StoredCell out;
    // The library marks the right half of a wide character with an impossible code point.
    const bool rightHalf = cell.chars[0] == 0xFFFFFFFFu;
    out.ch = rightHalf ? 0 : cell.chars[0];
    out.width = rightHalf ? 0 : std::uint8_t(cell.width);
    out.attributes = attributesOf(cell);
    out.fg = pack(cell.fg);
    out.bg = pack(cell.bg);
    return out;
}

} // namespace terminalcells
