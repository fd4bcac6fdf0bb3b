#include "copy/copies.h"

#include <emmintrin.h>  // SSE2, which every x86-64 processor has
#include <fmt/format.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "api/host_api.h"
#include "copy/copy_names.h"
#include "copy/copy_seams.h"
#include "copy/path_compare.h"
#include "support/clock.h"
#include "support/files.h"
#include "support/handles.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/precise_sleep.h"
#include "support/utf8.h"
#include "support/win_path.h"
#include "support/win_text.h"

namespace tavrel::copy {
namespace {

using namespace std::chrono_literals;
using seams::FileFacts;
using support::UniqueFile;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kCopyBlock = 1 << 20;       // large blocks keep the copy close to CopyFileW
constexpr DWORD kCompareBlock = 256 << 10;  // identical-file check, side by side
static_assert(2 * kCompareBlock <= kCopyBlock, "the check's two blocks share one copy block");
constexpr std::size_t kIdleBlocks = 2;
constexpr int kMaxCandidates = 9999;
constexpr int kTriesPerName = 3;  // a name whose file another request deletes meanwhile
constexpr auto kDeleteDeadline = 2s;
constexpr auto kDeleteRetry = 100ms;
constexpr std::size_t kMediaPathSize = 4096;

std::expected<FileFacts, DWORD> real_file_facts(const std::wstring& path) {
  // Opening without FILE_FLAG_OPEN_REPARSE_POINT follows links; backup semantics opens folders.
  const UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::unexpected(GetLastError());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
      !GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard)) {
    return std::unexpected(GetLastError());
  }
  return FileFacts{tag.FileAttributes, tag.ReparseTag, static_cast<unsigned long long>(standard.EndOfFile.QuadPart)};
}

BOOL real_write(HANDLE file, const void* data, DWORD size, DWORD* written) {
  return WriteFile(file, data, size, written, nullptr);
}

BOOL real_read(HANDLE file, void* data, DWORD size, DWORD* got) { return ReadFile(file, data, size, got, nullptr); }

BOOL real_dispose(HANDLE file, BOOL delete_on_close) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = delete_on_close;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// No sharing: nobody else may open the copy until it is complete. Deleting it through this
// handle, and reading its id and size, need their own rights.
HANDLE real_create_copy(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

void precise_wait(std::chrono::milliseconds duration) {
  thread_local support::PreciseSleeper sleeper;  // its timer is made once per thread
  sleeper.sleep(duration);
}

std::atomic<seams::FactsFn> g_file_facts{&real_file_facts};
std::atomic<seams::WriteFn> g_write{&real_write};
std::atomic<seams::ReadFn> g_read{&real_read};
std::atomic<seams::FlushFn> g_flush{&FlushFileBuffers};
std::atomic<seams::DisposeFn> g_dispose{&real_dispose};
std::atomic<seams::CreateCopyFn> g_create_copy{&real_create_copy};
std::atomic<seams::SetTimesFn> g_set_times{&SetFileTime};
std::atomic<seams::WaitFn> g_retry_wait{&precise_wait};
std::atomic<int> g_max_candidates{kMaxCandidates};

// A regular file, once links are followed: not a folder, and not a link the system could not
// follow further (a link whose target is itself a link).
std::optional<FileFacts> regular_file(const std::wstring& path) {
  const auto facts = g_file_facts.load()(path);
  if (!facts || (facts->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  if ((facts->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(facts->reparse_tag)) {
    return std::nullopt;
  }
  return *facts;
}

bool is_not_found(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Whether the folder lists a file of this name: one that is being written or deleted elsewhere
// may be refused at every open, which tells nothing else.
bool name_listed(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  const support::UniqueFind find(FindFirstFileW(path.c_str(), &data));
  return find.get() != INVALID_HANDLE_VALUE;
}

// A copy block, kept for the next copy or check when it is let go (up to kIdleBlocks wait). A
// fresh block is fresh memory: under Wine the first read into a new 1 MiB block cost 3 ms, most
// of copying a one-second sound (4.2 ms, against 1.3 ms into a block used before).
class CopyBlock {
 public:
  CopyBlock() {
    Idle& idle = idle_blocks();
    {
      const std::lock_guard lock(idle.mutex);
      if (!idle.blocks.empty()) {
        block_ = std::move(idle.blocks.back());
        idle.blocks.pop_back();
      }
    }
    if (!block_) block_ = std::make_unique_for_overwrite<char[]>(kCopyBlock);
  }
  CopyBlock(const CopyBlock&) = delete;
  CopyBlock& operator=(const CopyBlock&) = delete;
  ~CopyBlock() {
    Idle& idle = idle_blocks();
    const std::lock_guard lock(idle.mutex);
    if (idle.blocks.size() < kIdleBlocks) idle.blocks.push_back(std::move(block_));
  }
  char* get() const { return block_.get(); }

 private:
  struct Idle {
    std::mutex mutex;
    std::vector<std::unique_ptr<char[]>> blocks;
  };
  // Never destroyed: a copy may still run on a thread that outlives the unload.
  static Idle& idle_blocks() {
    static auto* const idle = new Idle;
    return *idle;
  }

  std::unique_ptr<char[]> block_;
};

// Fills block from file until it is full or the file ends; the count read, or nothing on error.
std::optional<DWORD> read_block(HANDLE file, char* block, DWORD size) {
  const seams::ReadFn read = g_read.load();
  DWORD filled = 0;
  while (filled < size) {
    DWORD got = 0;
    if (!read(file, block + filled, size - filled, &got)) return std::nullopt;
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

// Whether two blocks hold the same bytes. The blocks were just read and are still in the cache;
// compared 64 bytes at a time they cost a fraction of what the C library's memcmp does under
// Wine (measured: the whole check 1.2x reading both files, against 1.05x this way).
bool same_bytes(const char* a, const char* b, std::size_t size) {
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const auto equal16 = [&](std::size_t at) {
      return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
    };
    const __m128i all =
        _mm_and_si128(_mm_and_si128(equal16(i), equal16(i + 16)), _mm_and_si128(equal16(i + 32), equal16(i + 48)));
    if (_mm_movemask_epi8(all) != 0xFFFF) return false;
  }
  return std::equal(a + i, a + size, b + i);
}

// Whether an existing candidate, open as candidate, can stand in for the source (a regular
// file of this size): both regular files of one size and equal bytes. Any failure to read counts
// as different.
bool same_contents(const FileFacts& a, const std::wstring& source, HANDLE candidate,
                   const std::wstring& candidate_path) {
  const auto b = regular_file(candidate_path);
  if (!b || a.size != b->size) return false;
  const UniqueFile fa(
      CreateFileW(source.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!fa) return false;
  const CopyBlock blocks;
  char* const block_a = blocks.get();
  char* const block_b = blocks.get() + kCompareBlock;
  for (;;) {
    const std::optional<DWORD> got_a = read_block(fa.get(), block_a, kCompareBlock);
    const std::optional<DWORD> got_b = read_block(candidate, block_b, kCompareBlock);
    if (!got_a || !got_b || *got_a != *got_b) return false;
    if (*got_a == 0) return true;
    if (!same_bytes(block_a, block_b, *got_a)) return false;
  }
}

// What a file found under a candidate name is to the copy.
enum class Existing { Reusable, Differs, Gone };

// Opens the file under the name, claims it (so that no deletion can take it once it is found
// equal) and compares it with the source through that handle; key is the file's.
Existing check_existing(const FileFacts& source_facts, const std::wstring& source, const std::string& candidate,
                        const std::wstring& wide_candidate, Claims* claims, FileKey& key) {
  // Read before the open: a deletion that ends after it may have taken what the handle holds.
  const LedgerTime since = ledger_time();
  const UniqueFile existing(CreateFileW(wide_candidate.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!existing) return is_not_found(GetLastError()) ? Existing::Gone : Existing::Differs;
  key = file_key_of(existing.get(), candidate);
  bool claimed_now = false;
  if (claims != nullptr) {
    const Claims::Result claimed = claims->add_unless_deleted_since(key, since);
    if (claimed == Claims::Result::DeletedSince) return Existing::Gone;
    claimed_now = claimed == Claims::Result::Added;
  }
  if (same_contents(source_facts, source, existing.get(), wide_candidate)) return Existing::Reusable;
  if (claimed_now) claims->withdraw(key);
  return Existing::Differs;
}

std::expected<void, DWORD> set_delete_on_close(HANDLE file, bool on) {
  if (!g_dispose.load()(file, on ? TRUE : FALSE)) return std::unexpected(GetLastError());
  return {};
}

// A copy being written. Its handle carries the delete-on-close disposition until the copy is
// complete and durable, so that the system deletes it with the handle on any failure, or when
// the process is killed half-way; nothing deletes it by name, which another request may have
// taken for a file of its own by then.
class NewCopy {
 public:
  explicit NewCopy(UniqueFile file) : file_(std::move(file)) {}
  HANDLE get() const { return file_.get(); }
  // Off the disposition: the copy stays once the handle closes.
  std::expected<void, DWORD> keep() { return set_delete_on_close(file_.get(), false); }
  void close() { file_.reset(); }

 private:
  UniqueFile file_;
};

// Copies every byte from the start of source into the new copy; the caller makes them durable.
// Returns how many were written.
std::expected<std::uint64_t, DWORD> write_contents(HANDLE source, HANDLE copy) {
  const CopyBlock block;
  const seams::WriteFn write = g_write.load();
  const seams::ReadFn read = g_read.load();
  std::uint64_t total = 0;
  for (;;) {
    DWORD got = 0;
    if (!read(source, block.get(), kCopyBlock, &got)) return std::unexpected(GetLastError());
    if (got == 0) break;
    for (DWORD done = 0; done < got;) {
      DWORD written = 0;
      if (!write(copy, block.get() + done, got - done, &written)) return std::unexpected(GetLastError());
      if (written == 0) return std::unexpected(static_cast<DWORD>(ERROR_WRITE_FAULT));
      done += written;
    }
    total += got;
  }
  return total;
}

// The source's last-write time on the copy, so that the library finds the copy as its own
// sound. Creation and access times stay the copy's own. Failure only costs that lookup.
void keep_modification_time(HANDLE source, HANDLE copy, const std::string& copy_path) {
  std::string error;
  FILETIME written{};
  if (!GetFileTime(source, nullptr, nullptr, &written)) {
    error = support::last_os_error();
  } else if ((written.dwLowDateTime == 0 && written.dwHighDateTime == 0) ||
             (written.dwLowDateTime == 0xFFFFFFFF && written.dwHighDateTime == 0xFFFFFFFF)) {
    // Zero and all ones are not times: SetFileTime reads them as "leave" and "stop updating".
    error = "the source has no usable modification time";
  } else if (!g_set_times.load()(copy, nullptr, nullptr, &written)) {
    error = support::last_os_error();
  }
  if (!error.empty()) {
    support::log_fmt("コピーの更新日時を元に合わせられない ({}): {}。Show in library が当たらないことがある", copy_path,
                     error);
  }
}

void delete_peak_files(const std::string& copy_path) {
  const std::optional<ParentAndName> split = split_last_name(copy_path);
  if (!split || split->name == "." || split->name == "..") return;
  const std::string peak_name = split->name + ".reapeaks";
  for (const std::string& peak :
       {join_path(split->parent, peak_name), join_path(join_path(split->parent, "peaks"), peak_name)}) {
    if (DeleteFileW(support::widen(peak).c_str())) continue;
    const DWORD error = GetLastError();
    if (!is_not_found(error)) support::log_fmt("ピークファイルを消せない {}: {}", peak, support::os_error(error));
  }
}

}  // namespace

namespace seams {

void set_file_facts(FactsFn fn) { g_file_facts.store(fn != nullptr ? fn : &real_file_facts); }
void set_write(WriteFn fn) { g_write.store(fn != nullptr ? fn : &real_write); }
void set_read(ReadFn fn) { g_read.store(fn != nullptr ? fn : &real_read); }
void set_flush(FlushFn fn) { g_flush.store(fn != nullptr ? fn : &FlushFileBuffers); }
void set_dispose(DisposeFn fn) { g_dispose.store(fn != nullptr ? fn : &real_dispose); }
void set_create_copy(CreateCopyFn fn) { g_create_copy.store(fn != nullptr ? fn : &real_create_copy); }
void set_set_times(SetTimesFn fn) { g_set_times.store(fn != nullptr ? fn : &SetFileTime); }
void set_retry_wait(WaitFn fn) { g_retry_wait.store(fn != nullptr ? fn : &precise_wait); }
void set_max_candidates(int count) { g_max_candidates.store(count > 0 ? count : kMaxCandidates); }

}  // namespace seams

LibraryFolders::LibraryFolders(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    // A relative folder would be read against whatever the current folder happens to be.
    if (!support::is_absolute_windows_path(folder)) continue;
    folders_.emplace_back(folder, comparison_components(resolve_for_comparison(folder)));
  }
}

std::optional<std::string> LibraryFolders::containing(const std::vector<std::string>& components) const {
  for (const auto& [folder, inside] : folders_) {
    if (components_start_with(components, inside)) return folder;
  }
  return std::nullopt;
}

std::optional<std::string> find_library_folder(const std::string& destination,
                                               const std::vector<std::string>& forbidden) {
  // Resolving asks the file system; without a folder to compare with there is nothing to ask.
  if (std::ranges::none_of(forbidden, support::is_absolute_windows_path)) return std::nullopt;
  return LibraryFolders(forbidden).containing(comparison_components(resolve_for_comparison(destination)));
}

std::optional<std::uint64_t> regular_file_size(const std::string& path) {
  const std::optional<FileFacts> facts = regular_file(support::widen(path));
  if (!facts) return std::nullopt;
  return facts->size;
}

std::expected<CopyOutcome, std::string> copy_into_folder(const std::string& source,
                                                         const std::optional<std::string>& copy_folder,
                                                         CopyCache& cache, Claims* claims) {
  const std::wstring wide_source = support::widen(source);
  // Read once: a folder full of other files of this name is compared with it again and again.
  const std::optional<FileFacts> source_facts = regular_file(wide_source);
  if (!source_facts) return std::unexpected("file not found");
  if (!copy_folder) return CopyOutcome{source, true};
  if (const auto cached = cache.find(source); cached != cache.end()) {
    CopyOutcome outcome = cached->second;
    outcome.existed = true;
    return outcome;
  }

  // Each sound's failure names the folder: a long one only by its ends.
  const auto failed = [&](std::string_view reason) {
    return std::unexpected(fmt::format("copy failed ({}): {}", support::path_in_text(*copy_folder), reason));
  };
  const std::optional<ParentAndName> split = split_last_name(source);
  if (!split || split->name == "." || split->name == "..") return failed("no file name");
  const std::string& file_name = split->name;

  const UniqueFile input(CreateFileW(wide_source.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!input) return failed(support::last_os_error());
  if (const auto made = support::create_folders(support::widen(*copy_folder)); !made) {
    return failed(support::os_error(made.error()));
  }

  const int max_candidates = g_max_candidates.load();
  int gone = 0;  // files of the current name that went while they were looked at
  for (int n = 1; n <= max_candidates; ++n) {
    const std::string candidate = join_path(*copy_folder, candidate_name(file_name, n));
    const std::wstring wide_candidate = support::widen(candidate);
    // Create-new is what keeps two writers off one name. Nobody else may open the copy until
    // it is complete, so a writer racing for the name never reuses a half-written file.
    UniqueFile output(g_create_copy.load()(wide_candidate));
    if (!output) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        FileKey key;
        const Existing existing = check_existing(*source_facts, wide_source, candidate, wide_candidate, claims, key);
        if (existing == Existing::Reusable) {
          CopyOutcome outcome{candidate, true, std::move(key), source_facts->size};
          cache[source] = outcome;
          return outcome;
        }
        // Deleted meanwhile: the name may be free now, so it is tried again (a few times).
        if (existing == Existing::Gone && ++gone < kTriesPerName) {
          --n;
        } else {
          gone = 0;
        }
        continue;
      }
      // Windows refuses every open of a file being written without sharing, or being deleted;
      // such a file is no copy to reuse, and its name is taken.
      if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) && name_listed(wide_candidate)) {
        gone = 0;
        continue;
      }
      return failed(support::os_error(error));
    }
    NewCopy copy(std::move(output));
    // Without the disposition a failure would leave the (empty) file; DeleteFileW would need
    // the same call on a handle of its own, so it could do no better.
    if (const auto doomed = set_delete_on_close(copy.get(), true); !doomed) {
      return failed(support::os_error(doomed.error()));
    }
    const auto written = write_contents(input.get(), copy.get());
    if (!written) return failed(support::os_error(written.error()));
    keep_modification_time(input.get(), copy.get(), candidate);
    // One flush makes the bytes and the time durable together: each flush costs a disk commit.
    if (!g_flush.load()(copy.get())) return failed(support::last_os_error());
    if (const auto kept = copy.keep(); !kept) return failed(support::os_error(kept.error()));
    // Recorded and claimed while nobody else can open it yet.
    CopyOutcome outcome{candidate, false, file_key_of(copy.get(), candidate), *written};
    if (claims != nullptr) claims->add(outcome.key);
    copy.close();
    cache[source] = outcome;
    return outcome;
  }
  return failed(fmt::format("too many files named {} in {}", file_name, support::path_in_text(*copy_folder)));
}

namespace {

// One attempt to delete a copy. Kept: the reason it stays; else deleted, or the error.
struct DeleteAttempt {
  std::optional<std::string> kept;
  bool deleted = false;
  DWORD error = 0;
};

// Opens the file, checks that it is still the one given, asks the ledger and deletes it through
// that handle, so that the file checked is the file deleted. The ledger's lock is never held
// while the file system is asked (a slow share would hold up REAPER's main thread, which takes
// that lock too); instead the ledger counts the file as being deleted meanwhile.
DeleteAttempt delete_through_handle(const CopyRecord& file, const std::wstring& wide, DeletionDecision decided) {
  // Opening the name itself, as DeleteFileW does: the candidates are regular files.
  UniqueFile held(CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!held) {
    const DWORD error = GetLastError();
    return {std::nullopt, is_not_found(error), error};
  }
  FILE_STANDARD_INFO standard{};
  const bool sized = GetFileInformationByHandleEx(held.get(), FileStandardInfo, &standard, sizeof standard) != FALSE;
  const std::optional<FileId> id = file_id_of(held.get());
  if ((file.id && id != file.id) ||
      (file.size && (!sized || static_cast<std::uint64_t>(standard.EndOfFile.QuadPart) != *file.size))) {
    return {"作った時のファイルではない"};
  }
  const FileKey key = file_key_of(held.get(), file.path);
  switch (begin_deletion(key, decided)) {
    case ClaimState::Claimed:
      return {"使っている送信か arm がある"};
    case ClaimState::UsedSinceDecision:
      return {"消すと決めた後に送信か arm が使った"};
    case ClaimState::Played:
      return {"プロジェクトが使ったことがある"};
    case ClaimState::Free:
      break;
  }
  const auto done = set_delete_on_close(held.get(), true);
  held.reset();  // the file goes with the last handle
  end_deletion(key);
  if (!done) return {std::nullopt, false, done.error()};
  return {std::nullopt, true, 0};
}

}  // namespace

std::size_t delete_unused_copies(DeletionDecision decided, const std::vector<CopyRecord>& files,
                                 std::vector<std::string>& warnings) {
  std::size_t count = 0;
  for (const CopyRecord& file : files) {
    const std::wstring wide = support::widen(file.path);
    const support::Instant deadline = support::monotonic_now() + kDeleteDeadline;
    bool deleted = false;
    for (;;) {
      // Asked again on every attempt: a request may reuse the file while this one waits.
      const DeleteAttempt attempt = delete_through_handle(file, wide, decided);
      if (attempt.kept) {
        support::log_fmt("コピーを消さない ({}): {}", *attempt.kept, file.path);
        break;
      }
      if (attempt.deleted) {
        deleted = true;
        break;
      }
      if (support::monotonic_now() >= deadline) {
        warnings.push_back(
            fmt::format("could not delete the unused copy {} ({})", file.path, support::os_error(attempt.error)));
        break;
      }
      g_retry_wait.load()(kDeleteRetry);  // a player or the peak builder may let go of it soon
    }
    if (!deleted) continue;  // its peak files may still be in use with it
    ++count;
    support::log_fmt("使われていないコピーを消した: {}", file.path);
    delete_peak_files(file.path);
  }
  return count;
}

std::expected<std::string, std::string> resolve_copy_folder(const std::string& requested) {
  std::array<char, kMediaPathSize> buffer{};
  api::host().GetProjectPathEx(nullptr, buffer.data(), static_cast<int>(buffer.size()));
  const auto end = std::find(buffer.begin(), buffer.end(), '\0');
  // Without a terminator the text may be cut anywhere; treat it as no media path.
  const std::string media = end == buffer.end() ? std::string() : support::to_valid_utf8({buffer.data(), end});
  if (!requested.empty()) {
    if (support::is_absolute_windows_path(requested)) return requested;
    // Every sound of a send fails with this text.
    return std::unexpected(
        fmt::format("the copy folder must be an absolute path: {}", support::path_in_text(requested)));
  }
  if (!media.empty() && support::is_absolute_windows_path(media)) return media;
  return std::unexpected("REAPER has no media folder to copy into");
}

}  // namespace tavrel::copy
