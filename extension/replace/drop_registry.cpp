#include "replace/drop_registry.h"

#include <algorithm>
#include <deque>
#include <mutex>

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

bool expired(support::Instant armed_at, support::Instant now) { return now - armed_at > kArmLifetime; }

// Ledger mutex held.
void drop_expired_records(std::deque<ArmRecord>& ledger) {
  const support::Instant now = support::monotonic_now();
  std::erase_if(ledger, [&](const ArmRecord& r) { return expired(r.armed_at, now); });
}

}  // namespace

bool ledger_has(const std::string& name) {
  Registries& r = registries();
  const std::lock_guard lock(r.ledger_mutex);
  return std::ranges::any_of(r.ledger, [&](const ArmRecord& a) { return a.name == name; });
}

void add_arm_record(ArmRecord record) {
  Registries& r = registries();
  const std::lock_guard lock(r.ledger_mutex);
  drop_expired_records(r.ledger);
  r.ledger.push_back(std::move(record));
  while (r.ledger.size() > kMaxArms) r.ledger.pop_front();
}

std::optional<ArmRecord> take_arm(const std::string& name) {
  Registries& r = registries();
  const std::lock_guard lock(r.ledger_mutex);
  drop_expired_records(r.ledger);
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

bool record_created_copies(const std::string& name, const std::vector<std::string>& copies) {
  Registries& r = registries();
  const std::lock_guard lock(r.ledger_mutex);
  const auto it = std::ranges::find(r.ledger, name, &ArmRecord::name);
  if (it == r.ledger.end()) return false;
  it->created_copies.insert(it->created_copies.end(), copies.begin(), copies.end());
  return true;
}

bool arm_table_has(const std::string& name) {
  Registries& r = registries();
  const std::lock_guard lock(r.table_mutex);
  return std::ranges::any_of(r.table, [&](const ArmEntry& e) { return e.name == name; });
}

void add_arm_entry(const std::string& name, support::Instant armed_at) {
  Registries& r = registries();
  const std::lock_guard lock(r.table_mutex);
  const support::Instant now = support::monotonic_now();
  std::erase_if(r.table, [&](const ArmEntry& e) { return e.name == name || expired(e.armed_at, now); });
  r.table.push_back(ArmEntry{name, armed_at, std::nullopt, {}, false});
}

bool store_copy_result(const std::string& name, CopySlots slots, std::vector<std::string> warnings) {
  Registries& r = registries();
  const std::lock_guard lock(r.table_mutex);
  const auto it = std::ranges::find(r.table, name, &ArmEntry::name);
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
