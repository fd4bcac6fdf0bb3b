#pragma once
// The two process-wide registries of drag-and-drop arms. The drop ledger holds what a later
// replacing send needs (a snapshot of the project and the copies the arm created); the arm
// table holds what "drop_copies" reports. Each has its own mutex; no code holds both, and
// neither is held across file work or while waiting for the main thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/reaper_abi.h"
#include "copy/claims.h"
#include "copy/copies.h"
#include "support/clock.h"

namespace tavrel::replace {

// An arm older than this is expired: the ledger drops it, and a later arm prunes its entry.
inline constexpr std::chrono::seconds kArmLifetime{600};
inline constexpr std::size_t kMaxArms = 8;
// What the arms may hold together (their snapshots, items waiting to be copied, copies and
// warnings): past it the oldest arms are pushed out, as past kMaxArms.
inline constexpr std::size_t kMaxArmBytes = 64u << 20;

struct ArmRecord {
  std::string name;
  std::uint64_t generation = 0;                  // tells apart arms that used the same name
  std::vector<copy::CopyRecord> created_copies;  // made by the arm's copy job, in order
  copy::Claims claims;                           // every copy the arm offers, while it lives
  std::vector<std::string> library_folders;
  // "path" of every accepted item, as sent: set with the first created copies, which are all
  // it protects
  std::vector<std::string> armed_sources;
  std::optional<std::string> undo_description;
  support::Instant armed_at{};
  std::set<std::string> items_before;  // item GUIDs
  ReaProject* project = nullptr;
  std::int64_t armed_at_wall = 0;  // 100 ns since 1601
  int track_count = 0;
  int state_count = 0;
};

// One slot per armed item: the path of its copy, or none. Only filled slots take room, and a
// path that fills several slots in a row is kept once: an arm of millions of unusable items
// holds a count.
class CopySlots {
 public:
  explicit CopySlots(std::size_t count = 0) : count_(count) {}
  std::size_t size() const { return count_; }
  // Fills a slot after every slot filled before it.
  void fill(std::size_t slot, std::string path);
  // The slot's copy; nullptr for none.
  const std::string* at(std::size_t slot) const;
  // Calls visit(copy or nullptr) for every slot in order.
  template <class Visit>
  void each(Visit&& visit) const {
    std::size_t next = 0;
    for (std::size_t slot = 0; slot < count_; ++slot) {
      const bool filled = next < filled_.size() && filled_[next].first == slot;
      visit(filled ? &paths_[filled_[next++].second] : nullptr);
    }
  }
  std::size_t bytes() const;

 private:
  std::size_t count_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> filled_;  // slot, index into paths_
  std::vector<std::string> paths_;
};

// What a finished copy job left for "drop_copies". Shared, never changed: an answer is written
// from it outside the table's lock.
struct ArmCopies {
  CopySlots slots;
  std::vector<std::string> warnings;  // as answered: at most protocol::kMaxWarnings
};

// The armed items as the copy job works from them, read compactly once the arm's answer is out.
// Kept in the arm table until the job takes it, and counted there: an arm pushed out before its
// job runs lets them go.
struct ArmWork {
  std::size_t items = 0;                   // armed items, usable or not
  std::vector<std::uint32_t> accepted_at;  // the usable ones, ascending
  std::string sources;                     // their paths as sent, each ended by a NUL
  // "<path>: <reason>" of the first unusable ones (as many as an answer lists), with their place.
  std::vector<std::pair<std::uint32_t, std::string>> rejected;
  std::size_t rejected_left_out = 0;  // the other unusable ones
  std::vector<std::string> forbidden;
  // None when the arm has no items; else the copy folder or why there is none.
  std::optional<std::expected<std::string, std::string>> copy_folder;

  std::size_t bytes() const;
};

// What "drop_copies" reports of an arm.
struct ArmReport {
  std::shared_ptr<const ArmCopies> copies;  // none until the copy job has finished
  bool done() const { return copies != nullptr; }
};

// Roughly what a text, a list of texts or a set of texts takes in memory.
std::size_t bytes_of(const std::string& text);
std::size_t bytes_of(const std::vector<std::string>& texts);
std::size_t bytes_of(const std::set<std::string>& texts);
std::size_t bytes_of(const std::vector<copy::CopyRecord>& copies);

// A new arm's generation, unique in the process: a copy job belongs to the arm it was started
// for, not to a later arm of the same name.
std::uint64_t next_arm_generation();

// ---- Drop ledger ----

// Records that left the ledger unused (expired or pushed out). Letting them go releases their
// claims (a lock of their own) and logs that their copies stay: never under the ledger's
// mutex, and better off REAPER's main thread.
class DroppedArms {
 public:
  DroppedArms() = default;
  DroppedArms(DroppedArms&& other) noexcept : records_(std::move(other.records_)) { other.records_.clear(); }
  DroppedArms& operator=(DroppedArms&&) = delete;
  ~DroppedArms();
  void add(ArmRecord&& record) { records_.push_back(std::move(record)); }
  void absorb(DroppedArms&& other) {
    for (ArmRecord& record : other.records_) records_.push_back(std::move(record));
    other.records_.clear();
  }
  bool empty() const { return records_.empty(); }

 private:
  std::vector<ArmRecord> records_;
};

bool ledger_has(const std::string& name);  // expired records included
// Drops expired records, appends, then drops the oldest while there are more than kMaxArms.
// The copies of an arm dropped that way stay on disk (a redo of REAPER's drop may need them);
// the caller lets the dropped records go.
[[nodiscard]] DroppedArms add_arm_record(ArmRecord record);
// Drops expired records, then removes and returns the first of that name.
std::optional<ArmRecord> take_arm(const std::string& name);
// Runs test on the first unexpired record of that name with the ledger's mutex held (nothing
// is removed); false when there is none.
bool find_arm(const std::string& name, const std::function<void(const ArmRecord&)>& test);
// Appends to the created copies of the arm's record, gives it the arm's accepted sources and
// hands it the claims on the arm's copies; false (claims left with the caller) when the ledger
// no longer has that arm.
bool record_created_copies(const std::string& name, std::uint64_t generation,
                           const std::vector<copy::CopyRecord>& copies, std::vector<std::string> sources,
                           copy::Claims& claims);

// ---- Arm table ----
// Each entry counts the bytes of what its arm holds, here and in the ledger. Whatever adds to
// them pushes the oldest other arms out (entry and record) while all count more than
// kMaxArmBytes; the caller lets go of their records.

bool arm_table_has(const std::string& name);  // expired entries included
// Removes every entry of that name or older than kArmLifetime, then appends a fresh one that
// counts snapshot_bytes (the record's snapshot of the project and its library folders).
[[nodiscard]] DroppedArms add_arm_entry(const std::string& name, std::uint64_t generation, support::Instant armed_at,
                                        std::size_t snapshot_bytes = 0);
// Keeps the copy job's work until the job takes it, also when the arm is disarmed meanwhile (the
// job then deletes what it made); it goes when the arm is pushed out or expires.
[[nodiscard]] DroppedArms stash_arm_work(const std::string& name, std::uint64_t generation, ArmWork work);
// Takes the work back for the job; none when the arm was pushed out or expired meanwhile.
std::optional<ArmWork> take_arm_work(const std::string& name, std::uint64_t generation);
// Stores the copy job's result and marks it done, counting record_bytes more for what the job
// handed to the arm's record; stored is false when the arm's entry is gone (disarmed, pushed
// out, or replaced by a later arm of the same name).
struct StoredCopies {
  bool stored = false;
  DroppedArms dropped;
};
[[nodiscard]] StoredCopies store_copy_result(const std::string& name, std::uint64_t generation, ArmCopies copies,
                                             std::size_t record_bytes = 0);
std::optional<ArmReport> find_arm_entry(const std::string& name);
void remove_arm_entries(const std::string& name);
// What the arms count together; for tests and benchmarks.
std::size_t arm_bytes_in_use();

namespace seams {
// Stands in for kMaxArmBytes, so that a test needs no 64 MiB of arms; 0 puts it back.
void set_arm_bytes_limit(std::size_t bytes);
}  // namespace seams

}  // namespace tavrel::replace
