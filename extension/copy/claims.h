#pragma once
// Which copies work in flight is using. A copy reused from the copy folder may belong to
// another request at any moment, so every deletion of a copy asks here last, and deletes only
// a file that nothing claims and that nothing claimed or let go since the deletion was decided.
// One small process-wide ledger behind its own lock; that lock is never held together with
// another one, nor while a thread waits for REAPER's main thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrel::copy {

// A file as this system tells files apart (the comparison components of its resolved path).
using FileKey = std::vector<std::string>;
FileKey file_key(const std::string& path);

// The files one send or one arm uses: held from the moment it has them until its placement has
// ended (or the arm ends), and let go when this is released or destroyed.
class Claims {
 public:
  Claims() = default;
  Claims(Claims&& other) noexcept;
  Claims& operator=(Claims&& other) noexcept;
  Claims(const Claims&) = delete;
  Claims& operator=(const Claims&) = delete;
  ~Claims();

  // Claims the file unless this set holds it already; true when it was added now.
  bool add(const FileKey& file);
  // Lets go of a file that add() just took and that was not used after all, leaving no trace.
  void withdraw(const FileKey& file);
  // Takes over other's claims as they are; never takes the ledger's lock, so it may run under
  // another one.
  void absorb(Claims&& other);
  // Lets go of every file; a deletion decided before this keeps them.
  void release() noexcept;

  std::size_t size() const { return files_.size(); }

 private:
  std::vector<FileKey> files_;
};

// The ledger's clock when a deletion is decided (with the project scan that found the files
// unused). Whatever is claimed, or let go, after it is not deleted on that decision.
using DeletionDecision = std::uint64_t;
DeletionDecision decide_deletion();

// Why a file is not deleted on a decision; Free when it may go.
enum class ClaimState { Free, Claimed, UsedSinceDecision };

// Under the ledger's lock: the file's state for that decision and, when it is Free, one attempt
// to delete it (the check and the deletion are one step for every claimer). Returns the state
// and, for Free, whether the attempt succeeded with the error code left in last_error.
struct DeleteAttempt {
  ClaimState state = ClaimState::Free;
  bool deleted = false;
  unsigned long last_error = 0;
};
DeleteAttempt delete_if_unclaimed(const FileKey& key, const std::wstring& path, DeletionDecision decided);

// How many files the ledger remembers (claimed ones and recently let go); for tests.
std::size_t claim_ledger_size();

}  // namespace tavrel::copy
