#pragma once
// Sounds at their files' own time references (BWF): where each goes, and the layout of a send
// in which some sounds have a position of their own. Pure.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "place/layout.h"

namespace tavrel::place {

// "BWF:TimeReference" as REAPER gives it: the first sample's count since midnight, in decimal
// (surrounding white space allowed). Nothing for any other text.
std::optional<std::uint64_t> parse_time_reference(std::string_view text);

// The timeline position of a sound's first piece: the reference over the file's sample rate,
// plus where in the file that piece starts, minus the project's time offset (its start time).
double time_reference_position(std::uint64_t samples, int sample_rate, double first_source_start,
                               double project_time_offset);

// As lay_out, but a sound with a start goes there (its pieces spaced by the layout as always)
// and the others are laid out among themselves from the cursor. Lanes follow the input index
// when stacking, else 0; placements come in input order.
LayoutResult lay_out_at(const std::vector<LayoutInput>& sounds, const std::vector<std::optional<double>>& starts,
                        double cursor, const LayoutSettings& settings);

}  // namespace tavrel::place
