#pragma once
// One media item with one take per piece of a sound, with everything Tavrel fixes about it.
// Main thread only, inside the send's open undo block.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/reaper_abi.h"
#include "place/layout.h"
#include "protocol/send_model.h"

namespace tavrel::place {

// A sound that passed preparation. It owns its REAPER source until a take takes it (used);
// a source no take took is released when the sound goes away, on every path.
class PreparedSound {
 public:
  PreparedSound(const SendItem& item, std::string open_path, PCM_source* source, double start, double end,
                double file_length);
  ~PreparedSound();
  PreparedSound(PreparedSound&& other) noexcept;
  PreparedSound& operator=(PreparedSound&&) = delete;
  PreparedSound(const PreparedSound&) = delete;
  PreparedSound& operator=(const PreparedSound&) = delete;

  const SendItem& item() const { return *item_; }
  const std::string& open_path() const { return open_path_; }
  double start() const { return start_; }
  double end() const { return end_; }
  double file_length() const { return file_length_; }
  // Whether the part to send is the whole file.
  bool whole_file() const { return start_ <= 0 && end_ >= file_length_; }
  bool used() const { return used_; }
  // The source opened in preparation, to be asked about its file before any take owns it.
  PCM_source* prepared_source() const { return used_ ? nullptr : source_; }

  // The source for the next piece: the prepared one first, a fresh one (opened from
  // open_path) for every later piece, so that each take owns a source of its own.
  PCM_source* source_for_next_piece();
  // The take now owns what source_for_next_piece gave.
  void mark_used() { used_ = true; }

  // Puts the next source into the take (of item) and releases the one the take held (REAPER
  // leaves that to the caller, after the new one is set). The failure reason, or nullptr; on
  // failure no source is left without an owner. changed runs once the take holds the new source.
  const char* give_to(MediaItem* item, MediaItem_Take* take, const std::function<void()>& changed = {});

  // Every take given this sound's source, with its item, in order.
  struct Given {
    MediaItem* item;
    MediaItem_Take* take;
  };
  const std::vector<Given>& given() const { return given_; }
  // The take REAPER made anew in place of one given this sound (a section of its source).
  void retake(MediaItem_Take* was, MediaItem_Take* now) {
    for (Given& g : given_) {
      if (g.take == was) g.take = now;
    }
  }

 private:
  const SendItem* item_;
  std::string open_path_;
  PCM_source* source_;
  double start_;
  double end_;
  double file_length_;
  bool used_ = false;
  std::vector<Given> given_;
};

// Fails the piece with a reason when REAPER cannot make the item, its take or give it the
// source; no half-made item stays behind and no source is left without an owner. The item made,
// or nullptr (then its take is the last of created_takes).
MediaItem* create_item(PreparedSound& sound, MediaTrack* track, const Placement& placement, SendResult& result,
                 std::vector<MediaItem_Take*>& created_takes);

// What a take of the sound plays and how: name, id, offset, rate, and the gain, pitch and
// preserve-pitch sent. A new take gets preserve-pitch off when the sound does not say. replaced:
// the take played something else, and what the user set on it stays where the sound does not say
// otherwise: its gain (its polarity always), pitch and preserve-pitch; its old id goes.
void set_take(MediaItem_Take* take, const SendItem& item, double source_offset, bool replaced);

// An item's notes, as every writer of them puts them.
void set_item_notes(MediaItem* item, std::string_view notes);

// The sound's id on its item (removed when it has none and clear_without is set).
void set_item_id(MediaItem* item, const SendItem& sound, bool clear_without);

inline constexpr std::string_view kUndoName = "Tavrel: send";
inline constexpr std::string_view kNewTakeUndoName = "Tavrel: new take";
inline constexpr std::string_view kReplaceSourceUndoName = "Tavrel: replace source";

// A send's one undo step "Tavrel: send" with screen updates held back, closed when this goes
// out of scope, whatever happens in between: REAPER wants every PreventUIRefresh(1) undone
// ("or major disfunction will occur") and an open undo block would swallow later edits.
// Opened at once, or with open_now false by the first changed(), called right after each change
// REAPER made, so that a job whose changes all failed or were not needed leaves no empty step in
// REAPER's history. An undo point is the whole project as it is when the step closes (the SDK's
// Undo_OnStateChange is called after the change for the same reason), so the change made just
// before the step opened is in it.
class SendUndoStep {
 public:
  explicit SendUndoStep(std::string_view name = kUndoName, bool open_now = true);
  ~SendUndoStep();
  SendUndoStep(const SendUndoStep&) = delete;
  SendUndoStep& operator=(const SendUndoStep&) = delete;

  void changed();

 private:
  std::string name_;
  bool open_ = false;
};

}  // namespace tavrel::place
