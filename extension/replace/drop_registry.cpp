#include "replace/drop_registry.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include "support/log.h"
#include "support/log_format.h"

namespace tavrel::replace {
namespace {

struct ArmEntry {
  std::string name;
  std::uint64_t generation = 0;
  support::Instant armed_at{};
  std::shared_ptr<const ArmCopies> copies;  // none until the copy job has finished
  std::size_t bytes = 0;                    // what the arm holds, counted against kMaxArmBytes
};

// A copy job's work until the job takes it. Apart from the entries: a job whose arm was
// disarmed before it ran still copies and then deletes what it made, as one disarmed while it
// copies does.
struct PendingWork {
  std::string name;
  std::uint64_t generation = 0;
  support::Instant armed_at{};
  ArmWork work;
  std::size_t bytes = 0;
};

// Never destroyed: copy jobs and connection threads may outlive the unload.
struct Registries {
  std::mutex ledger_mutex;
  std::deque<ArmRecord> ledger;  // oldest first
  std::mutex table_mutex;
  std::vector<ArmEntry> table;       // oldest first
  std::vector<PendingWork> pending;  // oldest first
  std::size_t table_bytes = 0;       // what the entries and the pending work count together
  std::size_t limit = kMaxArmBytes;
};
Registries& registries() {
  static auto* const record = new Registries;
  return *record;
}

std::atomic<std::uint64_t> g_generation{0};

bool expired(support::Instant armed_at, support::Instant now) { return now - armed_at > kArmLifetime; }

// Ledger mutex held.
void drop_expired_records(std::deque<ArmRecord>& ledger, DroppedArms& dropped) {
  const support::Instant now = support::monotonic_now();
  for (auto it = ledger.begin(); it != ledger.end();) {
    if (!expired(it->armed_at, now)) {
      ++it;
      continue;
    }
    dropped.add(std::move(*it));
    it = ledger.erase(it);
  }
}

using ArmId = std::pair<std::string, std::uint64_t>;  // name, generation

template <class Arm>
bool is_arm(const Arm& arm, const ArmId& id) {
  return arm.generation == id.second && arm.name == id.first;
}

// What leaves the table under its mutex, let go after it.
struct Removed {
  std::vector<ArmEntry> entries;
  std::vector<PendingWork> works;
  std::vector<ArmId> pushed_out;  // arms pushed out over the limit: their records go too
};

// Table mutex held: moves the elements for which drop says so into removed, keeping the count.
template <class Element, class Drop>
void remove_from(std::vector<Element>& from, std::vector<Element>& removed, std::size_t& bytes, Drop drop) {
  for (auto it = from.begin(); it != from.end();) {
    if (!drop(*it)) {
      ++it;
      continue;
    }
    bytes -= it->bytes;
    removed.push_back(std::move(*it));
    it = from.erase(it);
  }
}

// Table mutex held: while everything counts more than the limit, the oldest arm other than keep
// goes, its entry and its pending work.
void push_out_over_limit(Registries& r, const ArmId& keep, Removed& removed) {
  while (r.table_bytes > r.limit) {
    std::optional<ArmId> oldest;
    support::Instant oldest_at{};
    const auto consider = [&](const auto& arm) {
      if (is_arm(arm, keep) || (oldest && arm.armed_at >= oldest_at)) return;
      oldest.emplace(arm.name, arm.generation);
      oldest_at = arm.armed_at;
    };
    for (const ArmEntry& e : r.table) consider(e);
    for (const PendingWork& w : r.pending) consider(w);
    if (!oldest) return;
    remove_from(r.table, removed.entries, r.table_bytes, [&](const ArmEntry& e) { return is_arm(e, *oldest); });
    remove_from(r.pending, removed.works, r.table_bytes, [&](const PendingWork& w) { return is_arm(w, *oldest); });
    removed.pushed_out.push_back(std::move(*oldest));
  }
}

// Ledger mutex not held: the records of the arms pushed out over the limit, for the caller to let
// go of, as the eight-arm limit does.
DroppedArms drop_records(Registries& r, const std::vector<ArmId>& pushed_out) {
  DroppedArms dropped;
  if (pushed_out.empty()) return dropped;
  for (const ArmId& arm : pushed_out) {
    support::log_fmt("drop_arm {}: arm が持つものが合わせて上限を超えたので押し出す", support::outside_text(arm.first));
  }
  const std::lock_guard lock(r.ledger_mutex);
  for (auto it = r.ledger.begin(); it != r.ledger.end();) {
    if (std::ranges::none_of(pushed_out, [&](const ArmId& id) { return is_arm(*it, id); })) {
      ++it;
      continue;
    }
    dropped.add(std::move(*it));
    it = r.ledger.erase(it);
  }
  return dropped;
}

ArmEntry* find_entry(Registries& r, const ArmId& id) {
  const auto it = std::ranges::find_if(r.table, [&](const ArmEntry& e) { return is_arm(e, id); });
  return it == r.table.end() ? nullptr : &*it;
}

}  // namespace

std::size_t bytes_of(const std::string& text) {
  // Short texts live inside the string itself.
  return sizeof(std::string) + (text.capacity() > 15 ? text.capacity() + 1 : 0);
}

std::size_t bytes_of(const std::vector<std::string>& texts) {
  std::size_t bytes = sizeof texts + (texts.capacity() - texts.size()) * sizeof(std::string);
  for (const std::string& text : texts) bytes += bytes_of(text);
  return bytes;
}

std::size_t bytes_of(const std::set<std::string>& texts) {
  constexpr std::size_t kNode = 32;  // a tree node's links and colour
  std::size_t bytes = sizeof texts;
  for (const std::string& text : texts) bytes += kNode + bytes_of(text);
  return bytes;
}

std::size_t bytes_of(const std::vector<copy::CopyRecord>& copies) {
  std::size_t bytes = sizeof copies + (copies.capacity() - copies.size()) * sizeof(copy::CopyRecord);
  for (const copy::CopyRecord& copy : copies) bytes += sizeof copy - sizeof copy.path + bytes_of(copy.path);
  return bytes;
}

void CopySlots::fill(std::size_t slot, std::string path) {
  if (paths_.empty() || paths_.back() != path) paths_.push_back(std::move(path));
  filled_.emplace_back(static_cast<std::uint32_t>(slot), static_cast<std::uint32_t>(paths_.size() - 1));
}

const std::string* CopySlots::at(std::size_t slot) const {
  const auto it = std::ranges::lower_bound(filled_, slot, {}, [](const auto& f) { return std::size_t{f.first}; });
  return it != filled_.end() && it->first == slot ? &paths_[it->second] : nullptr;
}

std::size_t CopySlots::bytes() const {
  return sizeof *this + filled_.capacity() * sizeof filled_.front() + bytes_of(paths_);
}

std::size_t ArmWork::bytes() const {
  std::size_t bytes = sizeof *this + accepted_at.capacity() * sizeof(std::uint32_t) + bytes_of(sources) +
                      bytes_of(forbidden) + rejected.capacity() * sizeof rejected.front();
  for (const auto& [at, warning] : rejected) bytes += bytes_of(warning) - sizeof(std::string);
  if (copy_folder) bytes += bytes_of(*copy_folder ? **copy_folder : copy_folder->error());
  return bytes;
}

DroppedArms::~DroppedArms() {
  for (const ArmRecord& r : records_) {
    if (r.created_copies.empty()) continue;
    support::log_fmt("drop_arm {}: 期限切れか押し出されたので、コピー {} 件は消さずに残す", support::outside_text(r.name),
                     r.created_copies.size());
  }
}

std::uint64_t next_arm_generation() { return ++g_generation; }

bool ledger_has(const std::string& name) {
  Registries& r = registries();
  const std::lock_guard lock(r.ledger_mutex);
  return std::ranges::any_of(r.ledger, [&](const ArmRecord& a) { return a.name == name; });
}

DroppedArms add_arm_record(ArmRecord record) {
  Registries& r = registries();
  DroppedArms dropped;  // let go after the lock, by the caller
  const std::lock_guard lock(r.ledger_mutex);
  drop_expired_records(r.ledger, dropped);
  r.ledger.push_back(std::move(record));
  while (r.ledger.size() > kMaxArms) {
    dropped.add(std::move(r.ledger.front()));
    r.ledger.pop_front();
  }
  return dropped;
}

std::optional<ArmRecord> take_arm(const std::string& name) {
  Registries& r = registries();
  DroppedArms dropped;  // let go after the lock
  const std::lock_guard lock(r.ledger_mutex);
  drop_expired_records(r.ledger, dropped);
  const auto it = std::ranges::find(r.ledger, name, &ArmRecord::name);
  if (it == r.ledger.end()) return std::nullopt;
  ArmRecord taken = std::move(*it);
  r.ledger.erase(it);
  return taken;
}

bool find_arm(const std::string& name, const std::function<void(const ArmRecord&)>& test) {
  Registries& r = registries();
  const std::lock_guard lock(r.ledger_mutex);
  const support::Instant now = support::monotonic_now();
  for (const ArmRecord& record : r.ledger) {
    if (record.name == name && !expired(record.armed_at, now)) {
      test(record);
      return true;
    }
  }
  return false;
}

bool record_created_copies(const std::string& name, std::uint64_t generation,
                           const std::vector<copy::CopyRecord>& copies, std::vector<std::string> sources,
                           copy::Claims& claims) {
  Registries& r = registries();
  const std::lock_guard lock(r.ledger_mutex);
  const auto it = std::ranges::find_if(
      r.ledger, [&](const ArmRecord& a) { return a.name == name && a.generation == generation; });
  if (it == r.ledger.end()) return false;
  it->created_copies.insert(it->created_copies.end(), copies.begin(), copies.end());
  it->armed_sources = std::move(sources);
  it->claims.absorb(std::move(claims));  // nothing is let go, so the claims' lock is not taken here
  return true;
}

bool arm_table_has(const std::string& name) {
  Registries& r = registries();
  const std::lock_guard lock(r.table_mutex);
  return std::ranges::any_of(r.table, [&](const ArmEntry& e) { return e.name == name; });
}

DroppedArms add_arm_entry(const std::string& name, std::uint64_t generation, support::Instant armed_at,
                          std::size_t snapshot_bytes) {
  Registries& r = registries();
  Removed removed;
  {
    const std::lock_guard lock(r.table_mutex);
    const support::Instant now = support::monotonic_now();
    remove_from(r.table, removed.entries, r.table_bytes,
                [&](const ArmEntry& e) { return e.name == name || expired(e.armed_at, now); });
    remove_from(r.pending, removed.works, r.table_bytes,
                [&](const PendingWork& w) { return expired(w.armed_at, now); });
    ArmEntry& entry = r.table.emplace_back();
    entry.name = name;
    entry.generation = generation;
    entry.armed_at = armed_at;
    entry.bytes = sizeof entry + bytes_of(name) + snapshot_bytes;
    r.table_bytes += entry.bytes;
    push_out_over_limit(r, ArmId(name, generation), removed);
  }
  return drop_records(r, removed.pushed_out);
}

DroppedArms stash_arm_work(const std::string& name, std::uint64_t generation, ArmWork work) {
  Registries& r = registries();
  Removed removed;
  const std::size_t bytes = sizeof(PendingWork) + bytes_of(name) + work.bytes();
  {
    const std::lock_guard lock(r.table_mutex);
    const ArmId id(name, generation);
    const ArmEntry* entry = find_entry(r, id);
    r.pending.push_back(PendingWork{name, generation, entry != nullptr ? entry->armed_at : support::monotonic_now(),
                                    std::move(work), bytes});
    r.table_bytes += bytes;
    push_out_over_limit(r, id, removed);
  }
  return drop_records(r, removed.pushed_out);
}

std::optional<ArmWork> take_arm_work(const std::string& name, std::uint64_t generation) {
  Registries& r = registries();
  const std::lock_guard lock(r.table_mutex);
  const auto it =
      std::ranges::find_if(r.pending, [&](const PendingWork& w) { return is_arm(w, ArmId(name, generation)); });
  if (it == r.pending.end()) return std::nullopt;
  r.table_bytes -= it->bytes;
  ArmWork work = std::move(it->work);
  r.pending.erase(it);
  return work;
}

StoredCopies store_copy_result(const std::string& name, std::uint64_t generation, ArmCopies copies,
                               std::size_t record_bytes) {
  Registries& r = registries();
  Removed removed;
  // Made before the lock, and let go after it when unused: the table only swaps a pointer.
  auto result = std::make_shared<const ArmCopies>(std::move(copies));
  bool stored = false;
  {
    const std::lock_guard lock(r.table_mutex);
    const ArmId id(name, generation);
    if (ArmEntry* entry = find_entry(r, id); entry != nullptr) {
      const std::size_t bytes = result->slots.bytes() + bytes_of(result->warnings) + record_bytes;
      entry->copies = std::move(result);
      entry->bytes += bytes;
      r.table_bytes += bytes;
      stored = true;
      push_out_over_limit(r, id, removed);
    }
  }
  return {stored, drop_records(r, removed.pushed_out)};
}

std::optional<ArmReport> find_arm_entry(const std::string& name) {
  Registries& r = registries();
  const std::lock_guard lock(r.table_mutex);
  const auto it = std::ranges::find(r.table, name, &ArmEntry::name);
  if (it == r.table.end()) return std::nullopt;
  return ArmReport{it->copies};  // a pointer: nothing large is copied under the lock
}

void remove_arm_entries(const std::string& name) {
  Registries& r = registries();
  Removed removed;
  const std::lock_guard lock(r.table_mutex);
  remove_from(r.table, removed.entries, r.table_bytes, [&](const ArmEntry& e) { return e.name == name; });
}

std::size_t arm_bytes_in_use() {
  Registries& r = registries();
  const std::lock_guard lock(r.table_mutex);
  return r.table_bytes;
}

namespace seams {
void set_arm_bytes_limit(std::size_t bytes) {
  Registries& r = registries();
  const std::lock_guard lock(r.table_mutex);
  r.limit = bytes != 0 ? bytes : kMaxArmBytes;
}
}  // namespace seams

}  // namespace tavrel::replace
