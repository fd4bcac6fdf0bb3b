#pragma once
// "capabilities": what this build understands, so that Tavrel uses an addition only where it
// works and older builds (which answer "unknown op") are told apart.
#include <array>
#include <string>
#include <string_view>

namespace tavrel::ops {

// Every operation answered outside test mode, sorted.
inline constexpr std::array<std::string_view, 13> kOperations = {
    "capabilities", "drop_arm", "drop_copies", "drop_disarm", "drop_point_class", "hello",
    "manifest",     "refresh",  "relink",      "reroll",      "send",             "show_in_project",
    "used_ids",
};

// Every addition to "send" this build understands, sorted.
inline constexpr std::array<std::string_view, 16> kFeatures = {
    "avoid_overlap", "bwf",     "colors", "fades", "gain",         "loudness",  "mode_new_take",  "mode_replace_source",
    "notes",         "pitch",   "regions", "reroll", "spot", "take_markers", "templates", "time_selection",
};

// {"ok":true,"result":{"features":[...],"ops":[...]}} compact, members in byte order.
std::string capabilities_answer();

}  // namespace tavrel::ops
