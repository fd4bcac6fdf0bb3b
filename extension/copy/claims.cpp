#include "copy/claims.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <variant>

namespace tavrel::copy {
namespace {

// Files let go are remembered this many at most; the oldest half goes when there are more.
constexpr std::size_t kMaxIdle = 1024;

// A file is entered under its path and, where it has one, under its id: either one matching is
// the same file.
using LedgerKey = std::variant<std::vector<std::string>, FileId>;

struct Entry {
  std::size_t claims = 0;
  std::size_t deleting = 0;             // deletions under way
  std::uint64_t released_at = 0;        // the clock when it was last let go after use; 0: never
  std::uint64_t deletion_ended_at = 0;  // the clock when a deletion of it last ended; 0: never
};

bool idle(const Entry& e) { return e.claims == 0 && e.deleting == 0; }

// Never destroyed: connection threads and copy jobs may outlive the unload.
struct Ledger {
  std::mutex mutex;
  std::condition_variable deletion_ended;
  std::map<LedgerKey, Entry> files;
  std::set<LedgerKey> played;  // never forgotten
  std::uint64_t clock = 0;
  // The latest release and deletion among the entries forgotten: a decision or a claim older
  // than these cannot tell whether a file it does not find was let go or deleted after it, so it
  // keeps that file (or does not reuse it).
  std::uint64_t forgotten_releases_up_to = 0;
  std::uint64_t forgotten_deletions_up_to = 0;
  std::size_t idle = 0;  // entries without claims or deletions under way
};
Ledger& ledger() {
  static auto* const record = new Ledger;
  return *record;
}

std::vector<LedgerKey> keys_of(const FileKey& file) {
  std::vector<LedgerKey> keys;
  keys.emplace_back(file.path);
  if (file.id) keys.emplace_back(*file.id);
  return keys;
}

// Ledger mutex held. Changes the entry of key, keeping the count of idle entries, and drops an
// idle entry that has nothing to remember.
template <class Change>
void update(Ledger& l, const LedgerKey& key, Change change) {
  const auto [it, inserted] = l.files.try_emplace(key);
  const bool was_idle = !inserted && idle(it->second);
  change(it->second);
  const bool now_idle = idle(it->second);
  if (now_idle && it->second.released_at == 0 && it->second.deletion_ended_at == 0) {
    if (was_idle) --l.idle;
    l.files.erase(it);
    return;
  }
  if (was_idle != now_idle) {
    if (now_idle) {
      ++l.idle;
    } else {
      --l.idle;
    }
  }
}

// Ledger mutex held.
void forget_oldest_idle(Ledger& l) {
  if (l.idle <= kMaxIdle) return;
  std::vector<std::uint64_t> times;
  for (const auto& [key, entry] : l.files) {
    if (idle(entry)) times.push_back(std::max(entry.released_at, entry.deletion_ended_at));
  }
  std::ranges::nth_element(times, times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2));
  const std::uint64_t cut = times[times.size() / 2];
  std::erase_if(l.files, [&](const auto& item) {
    const Entry& entry = item.second;
    if (!idle(entry) || std::max(entry.released_at, entry.deletion_ended_at) > cut) return false;
    l.forgotten_releases_up_to = std::max(l.forgotten_releases_up_to, entry.released_at);
    l.forgotten_deletions_up_to = std::max(l.forgotten_deletions_up_to, entry.deletion_ended_at);
    --l.idle;
    return true;
  });
}

// Ledger mutex held. used: the file was used, so a deletion decided before now must keep it.
void let_go(Ledger& l, const FileKey& file, bool used) {
  const std::uint64_t now = used ? ++l.clock : 0;
  for (const LedgerKey& key : keys_of(file)) {
    const auto it = l.files.find(key);
    if (it == l.files.end() || it->second.claims == 0) continue;
    update(l, key, [&](Entry& e) {
      if (used) e.released_at = now;
      --e.claims;
    });
  }
}

// Ledger mutex held.
bool deleting(const Ledger& l, const std::vector<LedgerKey>& keys) {
  return std::ranges::any_of(keys, [&](const LedgerKey& key) {
    const auto it = l.files.find(key);
    return it != l.files.end() && it->second.deleting > 0;
  });
}

}  // namespace

DeletionDecision decide_deletion() { return ledger_time(); }

LedgerTime ledger_time() {
  Ledger& l = ledger();
  const std::lock_guard lock(l.mutex);
  return l.clock;
}

Claims::Claims(Claims&& other) noexcept : files_(std::move(other.files_)) { other.files_.clear(); }

Claims& Claims::operator=(Claims&& other) noexcept {
  if (this != &other) {
    release();
    files_ = std::move(other.files_);
    other.files_.clear();
  }
  return *this;
}

Claims::~Claims() { release(); }

bool Claims::add(const FileKey& file) {
  return add_unless_deleted_since(file, std::numeric_limits<LedgerTime>::max()) == Result::Added;
}

Claims::Result Claims::add_unless_deleted_since(const FileKey& file, LedgerTime since) {
  if (std::ranges::find(files_, file) != files_.end()) return Result::AlreadyHeld;
  files_.reserve(files_.size() + 1);  // nothing can fail once the ledger counts the claim
  const std::vector<LedgerKey> keys = keys_of(file);
  Ledger& l = ledger();
  {
    std::unique_lock lock(l.mutex);
    l.deletion_ended.wait(lock, [&] { return !deleting(l, keys); });
    for (const LedgerKey& key : keys) {
      const auto it = l.files.find(key);
      const std::uint64_t ended = it != l.files.end() ? it->second.deletion_ended_at : l.forgotten_deletions_up_to;
      if (ended > since) return Result::DeletedSince;
    }
    for (const LedgerKey& key : keys) update(l, key, [](Entry& e) { ++e.claims; });
    forget_oldest_idle(l);
  }
  files_.push_back(file);
  return Result::Added;
}

void Claims::withdraw(const FileKey& file) {
  const auto it = std::ranges::find(files_, file);
  if (it == files_.end()) return;
  files_.erase(it);
  Ledger& l = ledger();
  const std::lock_guard lock(l.mutex);
  let_go(l, file, false);
}

void Claims::absorb(Claims&& other) {
  // A file both held stays listed twice, once for each claim the ledger counts.
  files_.insert(files_.end(), std::make_move_iterator(other.files_.begin()),
                std::make_move_iterator(other.files_.end()));
  other.files_.clear();
}

void Claims::release() noexcept {
  if (files_.empty()) return;
  Ledger& l = ledger();
  {
    const std::lock_guard lock(l.mutex);
    for (const FileKey& file : files_) {
      try {
        let_go(l, file, true);
        forget_oldest_idle(l);
      } catch (...) {
        // Out of memory while forgetting: the entry stays, which only keeps a file longer.
      }
    }
  }
  files_.clear();
}

void remember_played(const FileKey& file) {
  std::vector<LedgerKey> keys = keys_of(file);
  Ledger& l = ledger();
  const std::lock_guard lock(l.mutex);
  for (LedgerKey& key : keys) l.played.insert(std::move(key));
}

ClaimState begin_deletion(const FileKey& file, DeletionDecision decided) {
  const std::vector<LedgerKey> keys = keys_of(file);
  Ledger& l = ledger();
  std::unique_lock lock(l.mutex);
  l.deletion_ended.wait(lock, [&] { return !deleting(l, keys); });
  ClaimState state = ClaimState::Free;
  const auto at_least = [&](ClaimState s) { state = std::max(state, s); };
  for (const LedgerKey& key : keys) {
    const auto it = l.files.find(key);
    if (it != l.files.end() && it->second.claims > 0) at_least(ClaimState::Claimed);
    const std::uint64_t released = it != l.files.end() ? it->second.released_at : l.forgotten_releases_up_to;
    if (released > decided) at_least(ClaimState::UsedSinceDecision);
    if (l.played.contains(key)) at_least(ClaimState::Played);
  }
  if (state == ClaimState::Free) {
    for (const LedgerKey& key : keys) update(l, key, [](Entry& e) { ++e.deleting; });
  }
  return state;
}

void end_deletion(const FileKey& file) {
  const std::vector<LedgerKey> keys = keys_of(file);
  Ledger& l = ledger();
  {
    const std::lock_guard lock(l.mutex);
    const std::uint64_t now = ++l.clock;
    for (const LedgerKey& key : keys) {
      update(l, key, [&](Entry& e) {
        if (e.deleting > 0) --e.deleting;
        e.deletion_ended_at = now;
      });
    }
    forget_oldest_idle(l);
  }
  l.deletion_ended.notify_all();
}

std::size_t claim_ledger_size() {
  Ledger& l = ledger();
  const std::lock_guard lock(l.mutex);
  return l.files.size();
}

}  // namespace tavrel::copy
