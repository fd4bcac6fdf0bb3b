#pragma once
// Texts as REAPER shows them. Pure.
#include <string>
#include <string_view>

namespace tavrel::place {

// An item's notes as REAPER's notes window breaks them: at CR LF only (a bare LF shows as no
// break at all), so every LF not already after a CR gets one. Nothing else changes.
std::string reaper_notes(std::string_view text);

}  // namespace tavrel::place
