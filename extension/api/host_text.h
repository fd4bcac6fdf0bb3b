#pragma once
// The thin wrappers that pass texts and numbers to host functions the way every caller must:
// fixed buffers, the text up to the first NUL, invalid UTF-8 replaced. Main thread only, and
// only once host_available() said so.
#include <cstddef>
#include <string>
#include <string_view>

#include "api/reaper_abi.h"

namespace tavrel::api {

// GetMediaSourceFileName into 4096 bytes; empty when there is no NUL within them or no source.
std::string source_file_name(PCM_source* source);

// GetProjectPathEx of the current project into 4096 bytes (empty when there is no NUL).
std::string project_media_path();

// EnumProjects(-1) file name into 4096 bytes.
std::string current_project_file();

// Item and take strings, read into a zeroed buffer of 65,536 bytes, or of `capacity` when that
// is larger ("" when it holds no NUL).
std::string item_string(MediaItem* item, const char* name, std::size_t capacity = 0);
std::string take_string(MediaItem_Take* take, const char* name, std::size_t capacity = 0);

// A track's name (P_NAME, through the optional GetSetMediaTrackInfo_String); "" without it.
std::string track_name(MediaTrack* track);

// Set from a zero-filled buffer of at least 65,536 bytes (REAPER may read past the text).
void set_item_string(MediaItem* item, const char* name, std::string_view value);
void set_take_string(MediaItem_Take* take, const char* name, std::string_view value);

// A double as a 32-bit integer: truncated, clamped to the range, not-a-number as 0.
int saturating_int(double value);

// The zero-based index of a track: IP_TRACKNUMBER − 1, or 0 when that is negative (REAPER
// gives 0 for an unknown track and −1 for the master); 0 for no track.
int track_index(MediaTrack* track);

}  // namespace tavrel::api
