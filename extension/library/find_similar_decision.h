#pragma once
// "Find similar sounds": whether the selected item must be rendered before Tavrel searches,
// the range it searches with, and the names the render uses. Pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::library {

inline constexpr double kSelectionEdgeTolerance = 0.0005;  // time selection against the item's edges
inline constexpr double kFileEdgeTolerance = 0.002;        // item against its file's length
inline constexpr double kNeutralTolerance = 1e-6;          // gains, pitch and rate against neutral

// What the item, its take and the project tell, read on the main thread.
struct ItemFacts {
  double source_length = 0;  // of the take's source
  double position = 0;       // item D_POSITION
  double length = 0;         // item D_LENGTH
  double start_offset = 0;   // take D_STARTOFFS
  double rate = 1;           // take D_PLAYRATE
  double section_offset = 0;
  bool reversed = false;
  double time_start = 0;  // the time selection; end <= start means none
  double time_end = 0;
  bool active_fx = false;  // some take FX enabled and not offline
  double item_volume = 1;
  double take_volume = 1;
  double pitch = 0;
  double fade_in = 0;
  double fade_out = 0;
  bool loop_source = false;
};

struct SimilarDecision {
  double from = 0;  // project seconds
  double to = 0;
  bool cut = false;        // the time selection covers only part of the item
  bool trimmed = false;    // the range does not cover the whole file
  bool processed = false;  // the item changes the sound
};

// The rate must be above 0 (the caller refuses others first).
SimilarDecision decide_similar(const ItemFacts& facts);

// "find similar: ..." as logged.
std::string similar_log_line(std::string_view path, const SimilarDecision& decision, double source_length,
                             bool length_in_quarter_notes, bool loop_source, double start_offset, double rate);

// The render folder's name for attempt k (0..19) at this system time (100 ns units since
// 1970, 0 before): "<seconds>-<microseconds + k, six digits, wrapping>".
std::string render_folder_name(std::int64_t unix_100ns, int attempt);

// The seconds of a name render_folder_name makes; nothing for any other name.
std::optional<std::int64_t> render_folder_seconds(std::string_view name);

// The render pattern (REAPER adds the extension): the file's stem made safe for REAPER's
// wildcards, and the range in the file's own seconds.
std::string render_file_name(std::string_view sound_path, double file_from, double file_to);

// Files REAPER may write beside a render that are not the render itself.
bool is_render_side_file(std::string_view file_name);

}  // namespace tavrel::library
