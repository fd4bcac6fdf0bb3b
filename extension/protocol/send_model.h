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

#include "protocol/flat_item.h"
#include "protocol/spot_model.h"
#include "protocol/sound_meta.h"

namespace tavrel::place {

// Seconds of the source file, 0 <= start < end.
struct Segment {
  double start = 0;
  double end = 0;
  bool operator==(const Segment&) const = default;
};

struct SendItem {
  // The file (non-empty, no NUL when read), the name and the id as sent; each view is followed
  // by a NUL, so its data() can go to REAPER as it is. Valid until the next set_texts.
  std::string_view path() const { return {texts_.data(), name_at_ - 1}; }
  std::string_view name() const { return {texts_.data() + name_at_, id_at_ - 1 - name_at_}; }
  std::string_view id() const { return {texts_.data() + id_at_, texts_.size() - id_at_}; }
  // The texts may be views of this item's own: the new block is made before the old one goes.
  void set_texts(std::string_view path, std::string_view name, std::string_view id);
  void set_path(std::string_view path) { set_texts(path, name(), id()); }
  void set_name(std::string_view name) { set_texts(path(), name, id()); }
  void set_id(std::string_view id) { set_texts(path(), name(), id); }

  double rate = 1.0;                             // >= 1e-6 (slower cannot sensibly play)
  std::optional<std::vector<Segment>> segments;  // sorted, merged, non-empty when present
  std::optional<double> start_s, end_s;          // finite when present, not yet clamped to the file
  // What was auditioned; each absent when not sent or not usable (see warnings).
  std::optional<std::string> notes;               // no NUL
  std::optional<double> fade_in_s, fade_out_s;    // finite, >= 0, not yet clamped to a piece
  std::optional<int> fade_shape;                  // 0..6
  std::optional<double> gain_db;                  // -150..24
  std::optional<double> pitch_semitones;          // -48..48
  std::optional<bool> preserve_pitch;
  std::optional<double> sync_s;      // seconds of the source, finite, >= 0: where its event is
  std::optional<Loudness> loudness;  // over options.loudness
  // What the library knows of it: "meta", "color", "markers"; nullptr when it sent none.
  const SoundMeta* meta() const { return meta_box.get(); }
  SoundMetaBox meta_box;
  // Members ignored as invalid, each "<member> <why>"; read_send_payload names the item.
  std::vector<std::string> warnings;
  bool operator==(const SendItem&) const = default;

  // Whether the sound asks for fades of its own (then both shapes are written).
  bool sets_fades() const { return fade_in_s || fade_out_s || fade_shape; }

 private:
  // The three texts in one heap block, NUL between them: a request may hold some 100,000 sounds,
  // and a block for each text costs reading and freeing them more than the rest of the sound.
  std::string texts_ = std::string(2, '\0');
  std::uint32_t name_at_ = 1, id_at_ = 2;  // each past the NUL that ends the text before it
};

struct ItemFailure {
  std::string path, reason;
  bool operator==(const ItemFailure&) const = default;
};

enum class SegmentsLayout { Natural, Close, Interval };

// Where the sounds go: new items (as always), new takes of the selected items, or the sources
// of their active takes.
enum class PlaceMode { NewItems, NewTake, ReplaceSource };

// What the time selection does for new items; None = the edit cursor, as always.
enum class TimeSelectionUse { None, Start, Fit, Loop };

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
  PlaceMode mode = PlaceMode::NewItems;
  TimeSelectionUse time_selection = TimeSelectionUse::None;
  bool avoid_overlap = false;
  // Read by read_send_payload only (a "send" that spots or sets loudness).
  std::optional<SpotOptions> spot;
  std::optional<Loudness> loudness;
  LibraryOptions library;  // templates, color_by, position
  bool operator==(const SendOptions&) const = default;
};

struct SendRequest {
  std::string ticket;
  std::vector<SendItem> items;      // the items that passed reading, in payload order
  std::vector<ItemFailure> failed;  // the others, in payload order
  SendOptions options;
  std::vector<std::string> warnings;  // members ignored as invalid, in payload order
  // Where each of items stood in payload.items (read_send_payload fills it).
  std::vector<std::uint32_t> positions;
  std::size_t position_of(std::size_t item) const { return item < positions.size() ? positions[item] : item; }
  // "items[N] (file.wav): <what>", as warnings name a sound.
  std::string warning_about(std::size_t item, std::string_view what) const;
  std::size_t warnings_left_out = 0;  // after the first protocol::kMaxWarnings of them
};

// What the placement job read from REAPER about the files REAPER itself may have copied for a
// drop. The connection thread checks them against the file system afterwards, so that REAPER's
// main thread never waits on a slow disk for them.
struct ReaperCopies {
  std::string media_folder;
  std::vector<std::string> candidates;      // the dropped items' sources, sorted, unique
  std::vector<std::string> files_of_takes;  // every take's file named like a candidate, after placing
  std::int64_t armed_at_wall = 0;           // 100 ns since 1601
  std::uint64_t decided = 0;                // the copies' claim ledger when they were judged
};

struct SendResult {
  std::uint64_t placed = 0;
  std::vector<ItemFailure> failed;
  std::vector<std::string> warnings;
  std::size_t warnings_left_out = 0;  // of reading, after the first of warnings (see SendRequest)
  std::optional<bool> replaced;
  // Does not reach the answer.
  std::optional<ReaperCopies> reaper_copies;
};

inline constexpr std::string_view kItemsNotArray = "payload.items must be an array";
inline constexpr std::string_view kCopyDirNul = "options.copy_dir must not contain a NUL character";
inline constexpr std::string_view kForbiddenDirsNul = "options.forbidden_dirs must not contain a NUL character";
// The reason read_item gives a path longer than Windows takes; the request reading it refuses it
// with too_long_member.
inline constexpr std::string_view kPathTooLong = "path too long";

// The bad_request message for a member longer than a Windows path: "<member> is too long ...".
std::string too_long_member(std::string_view member);
// The place in items (an array of items as sent) of the first whose path is too long for
// Windows; nothing when none is.
std::optional<std::size_t> first_long_path(const nlohmann::json& items);
// The bad_request message for a send of more than kMaxPieces pieces.
std::string too_many_pieces_message(std::size_t pieces);

using ReadItem = std::expected<SendItem, ItemFailure>;

// One element of "items". The first failing check names the failure; nothing else fails.
// The same reading for an element the request reader scanned (protocol/request_reader.h).
ReadItem read_item(const nlohmann::json& value);
ReadItem read_item(const FlatItem& value);

// The most pieces one send places: each is an item made on REAPER's main thread, within one job.
inline constexpr std::size_t kMaxPieces = 10'000;

// The elements of payload.items read one by one: the sounds that passed, and the others with
// their positions in payload.items. Every element counts its pieces: a sound one per segment
// (after merging) or one without segments, any other element one. Once they are more than
// kMaxPieces, the elements are only counted: the send is refused.
struct ReadItems {
  std::vector<SendItem> items;
  std::vector<ItemFailure> failed;
  std::vector<std::size_t> failed_at;
  std::size_t elements = 0;
  std::size_t pieces = 0;
  // The first element whose path is longer than a Windows path can be.
  std::optional<std::size_t> long_path_at;

  void add(ReadItem&& item);
  // The same as add(read_item(value)).
  void read(const FlatItem& value);
  std::size_t size() const { return elements; }
  bool too_many_pieces() const { return pieces > kMaxPieces; }
  bool operator==(const ReadItems&) const = default;

 private:
  void fail(std::size_t at, ItemFailure&& why);
  void count(std::size_t more);
  void forget();
};

// The "options" value; nullptr = absent. A malformed member takes its default silently, except
// an unknown "time_selection" text, which is also told in warnings when given. "mode" is read
// by read_mode.
SendOptions read_options(const nlohmann::json* value, std::vector<std::string>* warnings = nullptr);

// options.mode; the error is the bad_request message (unknown mode "…").
std::expected<PlaceMode, std::string> read_mode(const nlohmann::json* options);

// The gain of gain_db as REAPER's take volume (D_VOL, 1 = 0 dB).
double volume_of_db(double gain_db);

// Why folders named by the options cannot be used: a NUL in "copy_dir" or in an element of
// "forbidden_dirs" (Windows would read the text only up to it, a different folder than the one
// checked), or one of them, or a file of "replace_drop", longer than a Windows path. The
// bad_request message, or nothing.
std::optional<std::string> refused_folders(const SendOptions& options);

// Everything of the payload reading except the host-table check (the caller makes it first).
// The error is the bad_request message, the first of: "payload.items must be an array", that
// of refused_folders, an item's path too long, that of read_mode, too many pieces. read: the elements
// of payload.items as read_item read them already (they are taken); nullptr = read them here.
std::expected<SendRequest, std::string> read_send_payload(const nlohmann::json& payload, ReadItems* read = nullptr);

// {"failed":[{"path","reason"}...],"ok":true,"placed":N,["replaced":b,]"warnings":[...]} compact,
// members in byte order; the warnings as protocol::answered_warnings cuts them.
std::string send_answer(const SendResult& result);

// Unicode white space (the characters with the White_Space property) at both ends removed.
std::string trim_white_space(std::string_view text);

// Whether a UTF-8 text holds a control character (U+0000 to U+001F, U+007F to U+009F).
bool has_control_character(std::string_view text);

// The take name: the name as sent when it is not blank, else file_name_of(path); each control
// character replaced by a space, since REAPER writes names into its line-based project file.
std::string take_name(const SendItem& item);
// The same for a name and a file path (or name) that are not a sound's.
std::string take_name(std::string_view name, std::string_view path);

// Each control character replaced by a space.
std::string without_control_characters(std::string_view text);

}  // namespace tavrel::place
