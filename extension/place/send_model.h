#pragma once
// The "send" request as the rest of placing works on it: reading the payload, the sounds and
// the options (shared with "drop_arm"), and writing the answer. Pure: no REAPER, no files.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::place {

// Seconds of the source file, 0 <= start < end.
struct Segment {
  double start = 0;
  double end = 0;
  bool operator==(const Segment&) const = default;
};

struct SendItem {
  std::string path;
  double rate = 1.0;                             // >= 1e-6 (slower cannot sensibly play)
  std::optional<std::vector<Segment>> segments;  // sorted, merged, non-empty when present
  std::optional<double> start_s, end_s;          // finite when present, not yet clamped to the file
  std::string name, id;
  bool operator==(const SendItem&) const = default;
};

struct ItemFailure {
  std::string path, reason;
  bool operator==(const ItemFailure&) const = default;
};

enum class SegmentsLayout { Natural, Close, Interval };

struct ReplaceDrop {
  std::string arm;
  std::vector<std::string> files;  // one per item, in item order
  bool operator==(const ReplaceDrop&) const = default;
};

struct SendOptions {
  bool stack_vertical = false;
  bool advance_cursor = true;
  double gap_s = 0, segments_gap_s = 0, segments_interval_s = 1.0;
  std::string copy_dir;  // trimmed; empty = none
  SegmentsLayout segments_layout = SegmentsLayout::Natural;
  std::vector<std::string> forbidden_dirs;  // trimmed, non-empty strings only
  std::optional<ReplaceDrop> replace_drop;
  bool operator==(const SendOptions&) const = default;
};

struct SendRequest {
  std::string ticket;
  std::vector<SendItem> items;      // the items that passed reading, in payload order
  std::vector<ItemFailure> failed;  // the others, in payload order
  SendOptions options;
};

struct SendResult {
  std::uint64_t placed = 0;
  std::vector<ItemFailure> failed;
  std::vector<std::string> warnings;
  std::optional<bool> replaced;
  std::vector<std::string> to_delete;  // to_delete never reaches the answer
};

inline constexpr std::string_view kItemsNotArray = "payload.items must be an array";

// One element of "items". The first failing check names the failure; nothing else fails.
std::expected<SendItem, ItemFailure> read_item(const nlohmann::json& value);

// The "options" value; nullptr = absent. A malformed member takes its default silently.
SendOptions read_options(const nlohmann::json* value);

// Everything of the payload reading except the host-table check (the caller makes it first).
// The error is the bad_request message ("payload.items must be an array").
std::expected<SendRequest, std::string> read_send_payload(const nlohmann::json& payload);

// {"failed":[{"path","reason"}...],"ok":true,"placed":N,["replaced":b,]"warnings":[...]} compact,
// members in byte order.
std::string send_answer(const SendResult& result);

// Unicode white space (the characters with the White_Space property) at both ends removed.
std::string trim_white_space(std::string_view text);

// The take name: the name as sent when it is not blank, else file_name_of(path).
std::string take_name(const SendItem& item);

}  // namespace tavrel::place
