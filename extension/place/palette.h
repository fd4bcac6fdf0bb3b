#pragma once
// The fixed palette that colours sounds by a text of the library (their category, catid or
// library): the same text always gets the same colour, on every machine and in every build.
#include <array>
#include <cstdint>
#include <string_view>

#include "protocol/sound_meta.h"

namespace tavrel::place {

// Sixteen colours that stay apart from one another on REAPER's dark and light themes.
inline constexpr std::array<Rgb, 16> kPalette = {{
    {0xE6, 0x19, 0x4B}, {0x3C, 0xB4, 0x4B}, {0xFF, 0xE1, 0x19}, {0x43, 0x63, 0xD8},
    {0xF5, 0x82, 0x31}, {0x91, 0x1E, 0xB4}, {0x42, 0xD4, 0xF4}, {0xF0, 0x32, 0xE6},
    {0xBF, 0xEF, 0x45}, {0xFA, 0xBE, 0xD4}, {0x46, 0x99, 0x90}, {0xDC, 0xBE, 0xFF},
    {0x9A, 0x63, 0x24}, {0xFF, 0xFA, 0xC8}, {0x80, 0x00, 0x00}, {0xAA, 0xFF, 0xC3},
}};

// FNV-1a, 32 bits, of the bytes as they are (UTF-8).
std::uint32_t fnv1a32(std::string_view text);

// kPalette[fnv1a32(text) % 16].
Rgb palette_color(std::string_view text);

}  // namespace tavrel::place
