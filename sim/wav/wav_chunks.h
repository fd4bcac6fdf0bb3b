#pragma once
// The metadata chunks of broadcast and field-recorder WAV files: "bext" (EBU Tech 3285: the
// description, the originator and the time reference, the first sample's count since
// midnight) and "iXML" (an XML document of the recorder's: project, scene, take, ...). Tests
// write them into their fixtures; the stand-in REAPER reads them as REAPER's
// GetMediaFileMetadata does.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel::wav {

struct Bext {
  std::string description;           // at most 256 bytes
  std::string originator;            // 32
  std::string originator_reference;  // 32
  std::string origination_date;      // 10, "yyyy-mm-dd"
  std::string origination_time;      // 8, "hh:mm:ss"
  std::uint64_t time_reference = 0;  // samples since midnight, stored as two 32-bit words, low first
  std::uint16_t version = 1;
  std::string coding_history;
  bool operator==(const Bext&) const = default;
};

// The chunk's body as EBU Tech 3285 lays it out (602 bytes and the coding history); longer texts
// are cut to their fields.
std::string bext_body(const Bext& bext);
// Nothing for a body shorter than the fixed part.
std::optional<Bext> parse_bext(std::string_view body);

// Puts chunks (id, body) into an existing WAV file just before its "data" chunk, as recorders
// write them, and fixes the RIFF size.
std::expected<void, std::string> add_chunks(const std::filesystem::path& path,
                                            const std::vector<std::pair<std::string, std::string>>& chunks);

struct Metadata {
  std::optional<Bext> bext;
  std::optional<std::string> ixml;  // the document as stored
};
// Every chunk of the file is looked at, before and after the samples.
std::expected<Metadata, std::string> read_metadata(const std::filesystem::path& path);

// The text of the element at a path of names below the document's root, e.g. {"SCENE"} or
// {"BEXT", "BWF_TIME_REFERENCE_LOW"}; the five XML entities and numeric references decoded.
// Nothing when there is no such element or it holds other elements.
std::optional<std::string> ixml_text(std::string_view xml, const std::vector<std::string>& path);
// The paths of every element below the root that holds text only, in document order.
std::vector<std::vector<std::string>> ixml_leaves(std::string_view xml);

}  // namespace tavrel::wav
