#pragma once
// The text edit that makes a take play a section of its file: REAPER's item state chunk with
// the take's source wrapped in <SOURCE SECTION>. Pure.
#include <expected>
#include <string>
#include <string_view>

namespace tavrel::place {

// The chunk with the source of its take_index-th take (0 the first) wrapped in a section of
// [start, start + length) source seconds that has no crossfade at its loop point:
//   <SOURCE SECTION / LENGTH length / STARTPOS start / OVERLAP 0 / the take's <SOURCE ...> / >
// Every other line stays as it was. The reason when the chunk is not an item of that form, or the
// take has no source or already plays a section.
std::expected<std::string, std::string> with_section(std::string_view chunk, int take_index, double start,
                                                     double length);

}  // namespace tavrel::place
