#include "place/palette.h"

namespace tavrel::place {

std::uint32_t fnv1a32(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

Rgb palette_color(std::string_view text) { return kPalette[fnv1a32(text) % kPalette.size()]; }

}  // namespace tavrel::place
