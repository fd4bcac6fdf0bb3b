#pragma once
// Which copies work in flight is using, and which files a project has played. A copy reused
// from the copy folder may belong to another request at any moment, and a project's undo
// history may bring back a take of a file no open project plays now, so every deletion of a
// copy asks here last, and deletes only a file that nothing claims, that nothing claimed or let
// go since the deletion was decided, and that no project is known to have played.
// One small process-wide ledger behind its own lock. That lock is never held together with
// another one, nor during a call to the file system, nor while a thread waits for REAPER's
// main thread (which takes it in several jobs).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "copy/file_key.h"

namespace tavrel::copy {

// The ledger's clock. A deletion is decided at one reading (with the project scan that found the
// files unused); whatever is claimed, or let go, after it is not deleted on that decision.
using LedgerTime = std::uint64_t;
using DeletionDecision = LedgerTime;
DeletionDecision decide_deletion();
LedgerTime ledger_time();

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

  // Claims the file unless this set holds it already; true when it was added now. Waits while
  // a deletion of the file is under way.
  bool add(const FileKey& file);
  // The same for a file the caller opened after reading the clock at since: claims nothing when
  // a deletion of the file ended after since, as what the caller holds open may then be a file
  // that goes with its last handle.
  enum class Result { Added, AlreadyHeld, DeletedSince };
  Result add_unless_deleted_since(const FileKey& file, LedgerTime since);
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

// Remembers, for as long as the extension is loaded, that a project played the file: a send or
// relink placed it, or a scan of the projects found a take of it.
void remember_played(const FileKey& file);

// Why a file is not deleted on a decision; Free when it may go. When several hold, the last one
// listed is the reason given.
enum class ClaimState { Free, Played, UsedSinceDecision, Claimed };

// Under the ledger's lock: the file's state for that decision. When it is Free, the file counts
// as being deleted until end_deletion (claims wait for that), so that the caller can delete it
// through its own handle with nothing able to claim it in between. Waits while another deletion
// of the same file is under way.
ClaimState begin_deletion(const FileKey& file, DeletionDecision decided);
void end_deletion(const FileKey& file);

// How many files the ledger remembers for claims (claimed ones and recently let go); for tests.
std::size_t claim_ledger_size();

}  // namespace tavrel::copy
