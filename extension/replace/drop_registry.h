#pragma once
// The two process-wide registries of drag-and-drop arms. The drop ledger holds what a later
// replacing send needs (a snapshot of the project and the copies the arm created); the arm
// table holds what "drop_copies" reports. Each has its own mutex; no code holds both, and
// neither is held across file work or while waiting for the main thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/reaper_abi.h"
#include "copy/claims.h"
#include "copy/copies.h"
#include "support/clock.h"

namespace tavrel::replace {

// An arm older than this is expired: the ledger drops it, and a later arm prunes its entry.
inline constexpr std::chrono::seconds kArmLifetime{600};
inline constexpr std::size_t kMaxArms = 8;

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

// One slot per armed item: the path of its copy, or none.
using CopySlots = std::vector<std::optional<std::string>>;

struct ArmEntry {
  std::string name;
  std::uint64_t generation = 0;
  support::Instant armed_at{};
  std::optional<CopySlots> slots;  // absent until the copy job has finished
  std::vector<std::string> warnings;
  bool done = false;
};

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

bool arm_table_has(const std::string& name);  // expired entries included
// Removes every entry of that name or older than kArmLifetime, then appends a fresh one.
void add_arm_entry(const std::string& name, std::uint64_t generation, support::Instant armed_at);
// Stores the copy job's result and marks it done; false when the arm's entry is gone (disarmed,
// or replaced by a later arm of the same name).
bool store_copy_result(const std::string& name, std::uint64_t generation, CopySlots slots,
                       std::vector<std::string> warnings);
std::optional<ArmEntry> find_arm_entry(const std::string& name);
void remove_arm_entries(const std::string& name);

}  // namespace tavrel::replace
