#include "replace/drop_registry.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "support/log.h"
#include "support/log_format.h"

namespace tavrel::replace {
namespace {

// Never destroyed: copy jobs and connection threads may outlive the unload.
struct Registries {
  std::mutex ledger_mutex;
  std::deque<ArmRecord> ledger;  // oldest first
  std::mutex table_mutex;
  std::vector<ArmEntry> table;  // oldest first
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

}  // namespace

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

void add_arm_entry(const std::string& name, std::uint64_t generation, support::Instant armed_at) {
  Registries& r = registries();
  const std::lock_guard lock(r.table_mutex);
  const support::Instant now = support::monotonic_now();
  std::erase_if(r.table, [&](const ArmEntry& e) { return e.name == name || expired(e.armed_at, now); });
  r.table.push_back(ArmEntry{name, generation, armed_at, std::nullopt, {}, false});
}

bool store_copy_result(const std::string& name, std::uint64_t generation, CopySlots slots,
                       std::vector<std::string> warnings) {
  Registries& r = registries();
  const std::lock_guard lock(r.table_mutex);
  const auto it = std::ranges::find_if(
      r.table, [&](const ArmEntry& e) { return e.name == name && e.generation == generation; });
  if (it == r.table.end()) return false;
  it->slots = std::move(slots);
  it->warnings = std::move(warnings);
  it->done = true;
  return true;
}

std::optional<ArmEntry> find_arm_entry(const std::string& name) {
  Registries& r = registries();
  const std::lock_guard lock(r.table_mutex);
  const auto it = std::ranges::find(r.table, name, &ArmEntry::name);
  if (it == r.table.end()) return std::nullopt;
  return *it;
}

void remove_arm_entries(const std::string& name) {
  Registries& r = registries();
  const std::lock_guard lock(r.table_mutex);
  std::erase_if(r.table, [&](const ArmEntry& e) { return e.name == name; });
}

}  // namespace tavrel::replace
