#include "copy/claims.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "copy/copies.h"
#include "copy/path_compare.h"

namespace tavrel::copy {
namespace {

// Files let go are remembered this many at most; the oldest half goes when there are more.
constexpr std::size_t kMaxIdle = 1024;

struct Entry {
  std::size_t claims = 0;
  std::uint64_t released_at = 0;  // the clock when it was last let go after use; 0: never
};

// Never destroyed: connection threads and copy jobs may outlive the unload.
struct Ledger {
  std::mutex mutex;
  std::map<FileKey, Entry> files;
  std::uint64_t clock = 0;
  // The latest release among the entries forgotten: a decision older than this cannot tell
  // whether a file it does not find was let go after it, so it keeps that file.
  std::uint64_t forgotten_up_to = 0;
  std::size_t idle = 0;  // entries without claims
};
Ledger& ledger() {
  static auto* const record = new Ledger;
  return *record;
}

// Ledger mutex held.
void forget_oldest_idle(Ledger& l) {
  std::vector<std::uint64_t> times;
  for (const auto& [key, entry] : l.files) {
    if (entry.claims == 0) times.push_back(entry.released_at);
  }
  std::ranges::nth_element(times, times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2));
  const std::uint64_t cut = times[times.size() / 2];
  std::erase_if(l.files, [&](const auto& item) {
    const auto& [key, entry] = item;
    if (entry.claims != 0 || entry.released_at > cut) return false;
    l.forgotten_up_to = std::max(l.forgotten_up_to, entry.released_at);
    --l.idle;
    return true;
  });
}

// Ledger mutex held. used: the file was used, so a deletion decided before now must keep it.
void let_go(Ledger& l, const FileKey& file, bool used) {
  const auto it = l.files.find(file);
  if (it == l.files.end() || it->second.claims == 0) return;
  Entry& entry = it->second;
  if (used) entry.released_at = ++l.clock;
  if (--entry.claims > 0) return;
  if (entry.released_at == 0) {
    l.files.erase(it);  // never used: nothing to remember
    return;
  }
  if (++l.idle > kMaxIdle) forget_oldest_idle(l);
}

}  // namespace

FileKey file_key(const std::string& path) { return comparison_components(resolve_for_comparison(path)); }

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
  if (std::ranges::find(files_, file) != files_.end()) return false;
  files_.push_back(file);
  Ledger& l = ledger();
  const std::lock_guard lock(l.mutex);
  Entry& entry = l.files[file];
  if (entry.claims++ == 0 && entry.released_at != 0) --l.idle;
  return true;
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
      } catch (...) {
        // Out of memory while forgetting: the entry stays, which only keeps a file longer.
      }
    }
  }
  files_.clear();
}

DeletionDecision decide_deletion() {
  Ledger& l = ledger();
  const std::lock_guard lock(l.mutex);
  return l.clock;
}

DeleteAttempt delete_if_unclaimed(const FileKey& key, const std::wstring& path, DeletionDecision decided) {
  Ledger& l = ledger();
  const std::lock_guard lock(l.mutex);
  DeleteAttempt attempt;
  const auto it = l.files.find(key);
  if (it != l.files.end() && it->second.claims > 0) {
    attempt.state = ClaimState::Claimed;
  } else if (it != l.files.end() ? it->second.released_at > decided : l.forgotten_up_to > decided) {
    attempt.state = ClaimState::UsedSinceDecision;
  } else {
    // Under the lock, so that no claimer can take the file between the check and the deletion.
    attempt.deleted = DeleteFileW(path.c_str()) != FALSE;
    if (!attempt.deleted) attempt.last_error = GetLastError();
  }
  return attempt;
}

std::size_t claim_ledger_size() {
  Ledger& l = ledger();
  const std::lock_guard lock(l.mutex);
  return l.files.size();
}

}  // namespace tavrel::copy
