// Copies on real files: names, reuse, the cache, times, failures, deletion and path comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "copy/claims.h"
#include "copy/copies.h"
#include "copy/copy_names.h"
#include "copy/copy_seams.h"
#include "copy/path_compare.h"
#include "support/clock.h"
#include "support/env.h"
#include "support/handles.h"
#include "support/os_error.h"
#include "support/win_path.h"
#include "test_support.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using copy::CopyCache;
using copy::CopyOutcome;

// Bigger than one comparison block (256 KiB) and one copy block (1 MiB), and a multiple of neither.
std::string sound_bytes() {
  std::string bytes(1'300'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

// Copies to delete, known by their paths alone.
std::vector<copy::CopyRecord> records(const std::vector<std::string>& paths) {
  std::vector<copy::CopyRecord> out;
  for (const std::string& path : paths) out.push_back({path, std::nullopt, std::nullopt});
  return out;
}

std::vector<std::wstring> names_in(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::wstring_view(data.cFileName) != L"." && std::wstring_view(data.cFileName) != L"..") {
      names.emplace_back(data.cFileName);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

ULONGLONG last_write(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (ULONGLONG{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
}

void set_last_write(const std::wstring& path, ULONGLONG time) {
  const HANDLE file =
      CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const FILETIME t{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &t));
  CloseHandle(file);
}

// Every seam back to the real call, whatever a test installed.
struct RealSeams {
  ~RealSeams() {
    copy::seams::set_file_facts(nullptr);
    copy::seams::set_write(nullptr);
    copy::seams::set_read(nullptr);
    copy::seams::set_set_times(nullptr);
    copy::seams::set_retry_wait(nullptr);
    copy::seams::set_max_candidates(0);
    copy::seams::set_flush(nullptr);
    copy::seams::set_dispose(nullptr);
    copy::seams::set_create_copy(nullptr);
  }
};

class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = dir_ / L"library";
    ASSERT_TRUE(CreateDirectoryW(source_.c_str(), nullptr));
    source_ += L"\\kick.wav";
    write_file(source_, bytes_);
    folder_ = dir_ / L"media";
  }

  std::expected<CopyOutcome, std::string> copy_source(CopyCache& cache) {
    return copy::copy_into_folder(narrow(source_), narrow(folder_), cache);
  }

  std::vector<std::string> log() const { return log_messages(stderr_.text()); }

  StderrCapture stderr_;
  TempDir dir_;
  RealSeams seams_;
  const std::string bytes_ = sound_bytes();
  std::wstring source_;
  std::wstring folder_;
};

TEST_F(CopyTest, NamesAndReuse) {
  std::string one_byte_off = bytes_;
  one_byte_off[bytes_.size() - 1] ^= 1;  // in the last comparison block
  std::string first_byte_off = bytes_;
  first_byte_off[0] ^= 1;
  std::string middle_byte_off = bytes_;
  middle_byte_off[(600 << 10) + 1] ^= 1;  // in the third comparison block
  // The comparison takes 64 bytes at a time, in four lanes of 16: a difference in each lane.
  std::string lane_offs[3] = {bytes_, bytes_, bytes_};
  lane_offs[0][(300 << 10) + 20] ^= 0x80;
  lane_offs[1][(300 << 10) + 40] ^= 1;
  lane_offs[2][(300 << 10) + 63] ^= 1;
  struct Existing {
    std::wstring name;
    std::string bytes;
    ULONGLONG time = 0;  // 0: as written
  };
  struct Case {
    const char* what;
    std::vector<Existing> existing;
    std::wstring expected;
    bool existed;
  };
  const Case cases[] = {
      {"empty folder", {}, L"kick.wav", false},
      {"two different files take the first names",
       {{L"kick.wav", "other"}, {L"kick (2).wav", "another"}},
       L"kick (3).wav",
       false},
      {"identical file", {{L"kick.wav", bytes_}}, L"kick.wav", true},
      {"identical file written at another time", {{L"kick.wav", bytes_, 120'000'000'000'000'000}}, L"kick.wav", true},
      {"one byte differs", {{L"kick.wav", one_byte_off}}, L"kick (2).wav", false},
      {"the first byte differs", {{L"kick.wav", first_byte_off}}, L"kick (2).wav", false},
      {"a byte in the middle differs", {{L"kick.wav", middle_byte_off}}, L"kick (2).wav", false},
      {"a byte in the second lane differs", {{L"kick.wav", lane_offs[0]}}, L"kick (2).wav", false},
      {"a byte in the third lane differs", {{L"kick.wav", lane_offs[1]}}, L"kick (2).wav", false},
      {"the last byte of 64 differs", {{L"kick.wav", lane_offs[2]}}, L"kick (2).wav", false},
      {"one byte longer", {{L"kick.wav", bytes_ + "x"}}, L"kick (2).wav", false},
      {"identical file further on", {{L"kick.wav", "other"}, {L"kick (2).wav", bytes_}}, L"kick (2).wav", true},
  };
  set_last_write(source_, 133'000'000'001'234'567);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(folder_);
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    for (const Existing& e : c.existing) {
      write_file(folder_ + L"\\" + e.name, e.bytes);
      if (e.time != 0) set_last_write(folder_ + L"\\" + e.name, e.time);
    }
    CopyCache cache;
    const auto outcome = copy_source(cache);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    const std::wstring expected = folder_ + L"\\" + c.expected;
    EXPECT_EQ(outcome->path, narrow(expected));
    EXPECT_EQ(outcome->existed, c.existed);
    EXPECT_EQ(read_file(expected), bytes_);
    EXPECT_EQ(names_in(folder_).size(), c.existing.size() + (c.existed ? 0 : 1));
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.at(narrow(source_)).path, narrow(expected));
    // The copy as it was made or found: what a later deletion checks the file against.
    EXPECT_EQ(outcome->key, copy::file_key(narrow(expected)));
    EXPECT_TRUE(outcome->key.id.has_value());
    EXPECT_EQ(outcome->size, bytes_.size());
    if (!c.existed) {
      EXPECT_EQ(last_write(expected), 133'000'000'001'234'567u);
    }
  }
}

// A deletion decided elsewhere runs while the copy compares an existing file with its source:
// the file it is about to reuse must already be claimed then.
TEST_F(CopyTest, TheFilesACopyUsesAreClaimedBeforeTheyAreCompared) {
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  write_file(folder_ + L"\\kick.wav", "another sound");
  write_file(folder_ + L"\\kick (2).wav", bytes_);
  static copy::DeletionDecision decided;
  static std::vector<std::string> deleting;
  static std::vector<std::size_t> deleted;
  decided = copy::decide_deletion();
  deleting = {narrow(folder_ + L"\\kick.wav"), narrow(folder_ + L"\\kick (2).wav")};
  deleted.clear();
  copy::seams::set_file_facts([](const std::wstring& path) -> std::expected<copy::seams::FileFacts, DWORD> {
    if (path.ends_with(L"\\kick (2).wav")) {
      std::vector<std::string> warnings;
      deleted.push_back(copy::delete_unused_copies(decided, records(deleting), warnings));
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::unexpected(GetLastError());
    return copy::seams::FileFacts{data.dwFileAttributes, 0,
                                  (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
  });
  CopyCache cache;
  copy::Claims claims;
  const auto reused = copy::copy_into_folder(narrow(source_), narrow(folder_), cache, &claims);
  copy::seams::set_file_facts(nullptr);
  ASSERT_TRUE(reused.has_value()) << reused.error();
  EXPECT_EQ(reused->path, narrow(folder_ + L"\\kick (2).wav"));
  EXPECT_TRUE(reused->existed);
  EXPECT_EQ(deleted, std::vector<std::size_t>{1}) << "kick.wav, compared and found different, is not held";
  EXPECT_EQ(names_in(folder_), std::vector<std::wstring>{L"kick (2).wav"});
  EXPECT_EQ(claims.size(), 1u);

  // A new copy is claimed too, until the request lets go.
  write_file(dir_ / L"library\\snare.wav", "snare");
  const auto made = copy::copy_into_folder(narrow(dir_ / L"library\\snare.wav"), narrow(folder_), cache, &claims);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_FALSE(made->existed);
  std::vector<std::string> warnings;
  const std::vector<std::string> both = {reused->path, made->path};
  EXPECT_EQ(copy::delete_unused_copies(copy::decide_deletion(), records(both), warnings), 0u);
  claims.release();
  EXPECT_EQ(copy::delete_unused_copies(copy::decide_deletion(), records(both), warnings), 2u);
  EXPECT_TRUE(warnings.empty());
}

// With every name taken by another file the copy fails; one name fewer and the last one is
// used. (The test lowers the 9,999 names to three: Wine is slow to make thousands of files.)
TEST_F(CopyTest, ACopyFailsWhenEveryNameIsTaken) {
  copy::seams::set_max_candidates(3);
  for (const int taken : {2, 3}) {
    SCOPED_TRACE(taken);
    remove_tree(folder_);
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    for (int n = 1; n <= taken; ++n) write_file(folder_ + L"\\" + widen(copy::candidate_name("kick.wav", n)), "x");
    CopyCache cache;
    const auto outcome = copy_source(cache);
    if (taken == 2) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error();
      EXPECT_EQ(outcome->path, narrow(folder_ + L"\\kick (3).wav"));
      continue;
    }
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(),
              "copy failed (" + narrow(folder_) + "): too many files named kick.wav in " + narrow(folder_));
    EXPECT_EQ(names_in(folder_).size(), 3u) << "nothing new, nothing left half-written";
    EXPECT_TRUE(cache.empty());
  }
}

TEST_F(CopyTest, OneCopyPerSourceInARequest) {
  CopyCache cache;
  const auto first = copy_source(cache);
  const auto second = copy_source(cache);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->existed);
  EXPECT_TRUE(second->existed);
  EXPECT_EQ(second->path, first->path);
  // Another spelling of the same source is not in the cache, but finds the identical copy.
  const auto respelled = copy::copy_into_folder(narrow(dir_ / L"LIBRARY\\.\\Kick.wav"), narrow(folder_), cache);
  ASSERT_TRUE(respelled.has_value()) << respelled.error();
  EXPECT_TRUE(respelled->existed);
  EXPECT_TRUE(copy::same_file_for_comparison(respelled->path, first->path)) << respelled->path;
  EXPECT_EQ(names_in(folder_), std::vector<std::wstring>{L"kick.wav"});
}

TEST_F(CopyTest, MissingParentFoldersAreCreated) {
  folder_ = dir_ / L"project\\Audio Files\\Tavrel \u00e9";
  CopyCache cache;
  const auto outcome = copy_source(cache);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->path, narrow(folder_ + L"\\kick.wav"));
  EXPECT_EQ(read_file(folder_ + L"\\kick.wav"), bytes_);
}

TEST_F(CopyTest, SourcesThatAreNotRegularFiles) {
  static DWORD fake_attributes = 0;
  static DWORD fake_tag = 0;
  const auto fake_facts = [](const std::wstring&) -> std::expected<copy::seams::FileFacts, DWORD> {
    return copy::seams::FileFacts{fake_attributes, fake_tag, 10};
  };
  struct Case {
    const char* what;
    std::wstring source;
    bool with_folder;
    std::optional<DWORD> attributes;  // through the seam, for links Wine cannot make
    DWORD tag;
  };
  const Case cases[] = {
      {"a folder", dir_ / L"library", true, std::nullopt, 0},
      {"a folder without copying", dir_ / L"library", false, std::nullopt, 0},
      {"nothing there", dir_ / L"library\\snare.wav", true, std::nullopt, 0},
      {"nothing there without copying", dir_ / L"library\\snare.wav", false, std::nullopt, 0},
      {"a link whose target is a link", source_, true, FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.attributes) {
      fake_attributes = *c.attributes;
      fake_tag = c.tag;
      copy::seams::set_file_facts(fake_facts);
    }
    CopyCache cache;
    const auto outcome =
        copy::copy_into_folder(narrow(c.source), c.with_folder ? std::optional(narrow(folder_)) : std::nullopt, cache);
    copy::seams::set_file_facts(nullptr);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "file not found");
    EXPECT_TRUE(cache.empty());
  }
  EXPECT_FALSE(file_exists(folder_));

  // A regular file through a link that is not a name surrogate (a cloud placeholder, say) is copied.
  fake_attributes = FILE_ATTRIBUTE_REPARSE_POINT;
  fake_tag = 0x9000001A;  // IO_REPARSE_TAG_CLOUD_A
  copy::seams::set_file_facts(fake_facts);
  CopyCache cache;
  EXPECT_TRUE(copy_source(cache).has_value());
}

TEST_F(CopyTest, WithoutAFolderTheSourceIsUsedWhereItLies) {
  CopyCache cache;
  const auto outcome = copy::copy_into_folder(narrow(source_), std::nullopt, cache);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->path, narrow(source_));
  EXPECT_TRUE(outcome->existed);
  EXPECT_TRUE(cache.empty());
  EXPECT_FALSE(file_exists(folder_));
}

// Whatever fails once the copy is created, the system deletes it with its handle: nothing of it
// is left, and nothing deleted it by name (which another request may have taken meanwhile).
TEST_F(CopyTest, AFailedCopyLeavesNothingBehind) {
  static int writes = 0;
  static const char* failing = nullptr;
  copy::seams::set_write([](HANDLE file, const void* data, DWORD size, DWORD* written) -> BOOL {
    if (std::string_view(failing) != "write") return WriteFile(file, data, size, written, nullptr);
    if (++writes == 1) return WriteFile(file, data, size / 2, written, nullptr);  // half, then the disk is full
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  });
  copy::seams::set_flush([](HANDLE file) -> BOOL {
    if (std::string_view(failing) != "flush") return FlushFileBuffers(file);
    SetLastError(ERROR_NETNAME_DELETED);
    return FALSE;
  });
  copy::seams::set_dispose([](HANDLE file, BOOL on) -> BOOL {
    if (std::string_view(failing) == "keep" && !on) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = on != FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  });
  const struct {
    const char* failing;
    DWORD error;
  } cases[] = {{"write", ERROR_DISK_FULL}, {"flush", ERROR_NETNAME_DELETED}, {"keep", ERROR_ACCESS_DENIED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    failing = c.failing;
    writes = 0;
    CopyCache cache;
    const auto outcome = copy_source(cache);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "copy failed (" + narrow(folder_) + "): " + support::os_error(c.error));
    EXPECT_TRUE(names_in(folder_).empty());
    EXPECT_TRUE(cache.empty());
  }
}

// The part of the test run in a child process: the copy stops for good after its first block,
// and the test kills the process there.
constexpr wchar_t kCopyChild[] = L"TAVREL_TEST_COPY_CHILD";

TEST_F(CopyTest, ACopyCutShortByAKilledProcessLeavesNothing) {
  static HANDLE stopped = nullptr;
  if (const std::optional<std::string> variable = support::env_var(kCopyChild)) {
    const std::wstring role = widen(*variable);
    const std::size_t bar = role.find(L'|');
    stopped = OpenEventW(EVENT_MODIFY_STATE, FALSE, role.substr(bar + 1).c_str());
    ASSERT_NE(stopped, nullptr);
    copy::seams::set_write([](HANDLE file, const void* data, DWORD size, DWORD* written) -> BOOL {
      static int writes = 0;
      if (++writes > 1) {
        SetEvent(stopped);
        Sleep(INFINITE);
      }
      return WriteFile(file, data, size, written, nullptr);
    });
    CopyCache cache;
    copy::copy_into_folder(narrow(source_), narrow(role.substr(0, bar)), cache);
    ADD_FAILURE() << "the copy was never stopped";
    return;
  }
  const std::wstring event_name = L"tavrel-copy-child-" + std::to_wstring(GetCurrentProcessId());
  const support::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
  ASSERT_TRUE(event);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command =
      L"\"" + std::wstring(self) + L"\" --gtest_filter=CopyTest.ACopyCutShortByAKilledProcessLeavesNothing";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  {
    const ScopedEnv role(kCopyChild, folder_ + L"|" + event_name);
    ASSERT_TRUE(
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
  }
  const support::UniqueHandle process(child.hProcess), thread(child.hThread);
  const HANDLE waits[] = {event.get(), process.get()};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 60'000), WAIT_OBJECT_0) << "the child stopped in its copy";
  EXPECT_EQ(names_in(folder_), std::vector<std::wstring>{L"kick.wav"}) << "the copy was under way";
  TerminateProcess(process.get(), 1);
  ASSERT_EQ(WaitForSingleObject(process.get(), 60'000), WAIT_OBJECT_0);
  EXPECT_TRUE(names_in(folder_).empty()) << "no part of the copy is left to be reused or imported";
}

// Windows refuses every open of a file being written without sharing, or being deleted, with 5
// or 32 (Wine says 80, it exists): such a name is taken, and the next one is tried. A folder
// that refuses the copy itself still fails it.
TEST_F(CopyTest, ANameWhoseFileIsBusyElsewhereIsTaken) {
  static bool refuse_all = false;
  copy::seams::set_create_copy([](const std::wstring& path) -> HANDLE {
    if (refuse_all || GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      SetLastError(refuse_all ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path.c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  });
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  write_file(folder_ + L"\\kick.wav", bytes_);  // the same bytes, but another request is writing it
  CopyCache cache;
  const auto outcome = copy_source(cache);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->path, narrow(folder_ + L"\\kick (2).wav"));
  EXPECT_FALSE(outcome->existed);

  refuse_all = true;
  write_file(dir_ / L"library\\snare.wav", "snare");
  const auto refused = copy::copy_into_folder(narrow(dir_ / L"library\\snare.wav"), narrow(folder_), cache);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "copy failed (" + narrow(folder_) + "): " + support::os_error(ERROR_ACCESS_DENIED));
}

// A read that fails part-way, in the source or in an identical file already there: the file is
// never reused, and a copy that cannot read its source leaves nothing behind.
TEST_F(CopyTest, AFailedReadIsNeverTakenForEqualBytes) {
  static std::atomic<int> reads_left{0};
  static const wchar_t* failing = nullptr;  // the end of the failing file's path
  struct Case {
    const char* what;
    const wchar_t* failing;
    int reads_before;
    bool copied;  // else the copy fails
  };
  const Case cases[] = {
      {"the existing file's first read", L"\\media\\kick.wav", 0, true},
      {"the existing file's third read", L"\\media\\kick.wav", 2, true},
      {"the source's first read", L"\\library\\kick.wav", 0, false},
      {"the source's third read", L"\\library\\kick.wav", 2, false},
  };
  copy::seams::set_read([](HANDLE file, void* data, DWORD size, DWORD* got) -> BOOL {
    wchar_t path[1024];
    const DWORD n = GetFinalPathNameByHandleW(file, path, 1024, 0);
    if (n > 0 && n < 1024 && std::wstring_view(path, n).ends_with(failing) && reads_left.fetch_sub(1) <= 0) {
      SetLastError(ERROR_CRC);
      return FALSE;
    }
    return ReadFile(file, data, size, got, nullptr);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(folder_);
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    write_file(folder_ + L"\\kick.wav", bytes_);
    failing = c.failing;
    reads_left = c.reads_before;
    CopyCache cache;
    const auto outcome = copy_source(cache);
    EXPECT_LT(reads_left.load(), 0) << "the failing read was made";
    if (c.copied) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error();
      EXPECT_EQ(outcome->path, narrow(folder_ + L"\\kick (2).wav"));
      EXPECT_FALSE(outcome->existed);
      EXPECT_EQ(read_file(folder_ + L"\\kick (2).wav"), bytes_);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), "copy failed (" + narrow(folder_) + "): " + support::os_error(ERROR_CRC));
      EXPECT_EQ(names_in(folder_), std::vector<std::wstring>{L"kick.wav"});
      EXPECT_TRUE(cache.empty());
    }
  }
}

// Each level of a folder is looked at and made in a loop: a \\?\ folder of 32,000 characters
// has 16,000 levels, which a recursion would take as deep into the stack. Here 10,000 levels, on
// a thread with the 1 MiB stack a program's threads get by default.
TEST_F(CopyTest, AFolderThousandsOfLevelsDeepIsWalkedInALoop) {
  write_file(dir_ / L"blocker", "a file where a folder would have to be");
  std::wstring deep = L"\\\\?\\" + (dir_ / L"blocker");
  for (int i = 0; i < 10'000; ++i) deep += L"\\a";
  struct Run {
    std::string source, folder;
    std::optional<std::expected<CopyOutcome, std::string>> outcome;
  } run{narrow(source_), narrow(deep), std::nullopt};
  const auto body = [](void* context) -> DWORD {
    auto& r = *static_cast<Run*>(context);
    CopyCache cache;
    r.outcome = copy::copy_into_folder(r.source, r.folder, cache);
    return 0;
  };
  const support::UniqueHandle thread(
      CreateThread(nullptr, 1 << 20, body, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  ASSERT_TRUE(thread);
  ASSERT_EQ(WaitForSingleObject(thread.get(), 120'000), WAIT_OBJECT_0);
  ASSERT_TRUE(run.outcome.has_value()) << "the copy ran to its end";
  ASSERT_FALSE(run.outcome->has_value());
  // A folder that long is named by its ends.
  EXPECT_EQ(run.outcome->error(),
            "copy failed (" + support::path_in_text(narrow(deep)) + "): " + support::os_error(ERROR_ALREADY_EXISTS));
}

TEST_F(CopyTest, AFolderThatCannotBeMadeFailsTheCopy) {
  write_file(folder_, "a file where the folder should be");
  folder_ += L"\\sub";
  CopyCache cache;
  const auto outcome = copy_source(cache);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().starts_with("copy failed (" + narrow(folder_) + "): ")) << outcome.error();
  EXPECT_TRUE(outcome.error().ends_with(")")) << outcome.error();
}

TEST_F(CopyTest, ModificationTimeIsSetAloneAndItsFailureOnlyLogged) {
  struct Recorded {
    bool called = false;
    bool creation = false;
    bool access = false;
  };
  static Recorded recorded;
  static bool fail = false;
  copy::seams::set_set_times(
      [](HANDLE file, const FILETIME* creation, const FILETIME* access, const FILETIME* write) -> BOOL {
        recorded = {true, creation != nullptr, access != nullptr};
        if (fail) {
          SetLastError(ERROR_ACCESS_DENIED);
          return FALSE;
        }
        return SetFileTime(file, creation, access, write);
      });
  set_last_write(source_, 131'000'000'000'000'007);
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing" : "working");
    fail = failing;
    recorded = {};
    remove_tree(folder_);
    CopyCache cache;
    const auto outcome = copy_source(cache);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_FALSE(outcome->existed);
    EXPECT_EQ(read_file(folder_ + L"\\kick.wav"), bytes_);
    EXPECT_TRUE(recorded.called);
    EXPECT_FALSE(recorded.creation);  // the creation time stays the time of copying
    EXPECT_FALSE(recorded.access);
    const std::string line = "コピーの更新日時を元に合わせられない (" + outcome->path +
                             "): " + support::os_error(ERROR_ACCESS_DENIED) +
                             "。Show in library が当たらないことがある";
    const std::vector<std::string> lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), failing ? 1 : 0);
    if (!failing) {
      EXPECT_EQ(last_write(folder_ + L"\\kick.wav"), 131'000'000'000'000'007u);
    }
  }
}

class DeleteTest : public CopyTest {
 protected:
  void SetUp() override {
    CopyTest::SetUp();
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder_ + L"\\peaks").c_str(), nullptr));
    copy_ = folder_ + L"\\kick (2).wav";
    write_file(copy_, "copy");
    write_file(peak_beside(), "peaks");
    write_file(peak_in_folder(), "peaks");
    write_file(folder_ + L"\\kick.wav.reapeaks", "another sound's peaks");
  }
  std::wstring peak_beside() const { return copy_ + L".reapeaks"; }
  std::wstring peak_in_folder() const { return folder_ + L"\\peaks\\kick (2).wav.reapeaks"; }

  std::wstring copy_;
};

TEST_F(DeleteTest, DeletesTheCopyAndItsPeakFilesEvenWhenTheCopyIsGone) {
  for (const bool already_gone : {false, true}) {
    SCOPED_TRACE(already_gone ? "already gone" : "there");
    if (already_gone) {
      write_file(peak_beside(), "peaks");
      write_file(peak_in_folder(), "peaks");
    }
    std::vector<std::string> warnings;
    copy::delete_unused_copies(copy::decide_deletion(), records({narrow(copy_)}), warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(file_exists(copy_));
    EXPECT_FALSE(file_exists(peak_beside()));
    EXPECT_FALSE(file_exists(peak_in_folder()));
    EXPECT_TRUE(file_exists(folder_ + L"\\kick.wav.reapeaks"));
  }
  const std::vector<std::string> lines = log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "使われていないコピーを消した: " + narrow(copy_)), 2);
}

TEST_F(DeleteTest, GivesUpOnAHeldCopyAfterTwoSeconds) {
  static std::vector<std::chrono::milliseconds> waits;
  waits.clear();
  const FakeClock clock;
  copy::seams::set_retry_wait([](std::chrono::milliseconds d) {
    waits.push_back(d);
    FakeClock::advance(d);
  });
  const HANDLE holder = CreateFileW(copy_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const std::wstring second = folder_ + L"\\snare.wav";
  write_file(second, "free");
  std::vector<std::string> warnings{"earlier"};
  copy::delete_unused_copies(copy::decide_deletion(), records({narrow(copy_), narrow(second)}), warnings);
  CloseHandle(holder);

  EXPECT_EQ(warnings, (std::vector<std::string>{"earlier", "could not delete the unused copy " + narrow(copy_) + " (" +
                                                               support::os_error(ERROR_SHARING_VIOLATION) + ")"}));
  EXPECT_EQ(waits.size(), 20u);  // 100 ms apart until 2 s had passed
  EXPECT_TRUE(std::all_of(waits.begin(), waits.end(), [](auto d) { return d == 100ms; }));
  EXPECT_TRUE(file_exists(copy_));
  EXPECT_TRUE(file_exists(peak_beside()));  // left with the copy that stays
  EXPECT_TRUE(file_exists(peak_in_folder()));
  EXPECT_FALSE(file_exists(second));  // the next file still had its turn
}

// The one real wait: another handle lets go while the deletion retries on the real timer.
TEST_F(DeleteTest, DeletesACopyOnceItsHolderLetsGo) {
  const HANDLE holder = CreateFileW(copy_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  std::thread release([holder] {
    std::this_thread::sleep_for(300ms);
    CloseHandle(holder);
  });
  std::vector<std::string> warnings;
  copy::delete_unused_copies(copy::decide_deletion(), records({narrow(copy_)}), warnings);
  release.join();
  EXPECT_TRUE(warnings.empty());
  EXPECT_FALSE(file_exists(copy_));
  EXPECT_FALSE(file_exists(peak_beside()));
}

TEST_F(DeleteTest, KeepsACopyThatIsClaimedOrWasUsedSinceTheDecision) {
  enum Step { Decide, Claim, ClaimRespelled, Release, Withdraw };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    const char* kept_because;  // the reason logged, or nullptr when it is deleted
  };
  const Case cases[] = {
      {"claimed", {Decide, Claim}, "使っている送信か arm がある"},
      {"claimed under another spelling", {Decide, ClaimRespelled}, "使っている送信か arm がある"},
      {"claimed and let go after the decision", {Decide, Claim, Release}, "消すと決めた後に送信か arm が使った"},
      {"claimed and let go before the decision", {Claim, Release, Decide}, nullptr},
      {"claimed to compare, then withdrawn", {Decide, Claim, Withdraw}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(copy_, "copy");
    copy::DeletionDecision decided = 0;
    copy::Claims claims;
    const copy::FileKey key = copy::file_key(narrow(copy_));
    for (const Step step : c.steps) {
      switch (step) {
        case Decide: decided = copy::decide_deletion(); break;
        case Claim: EXPECT_TRUE(claims.add(key)); break;
        case ClaimRespelled: claims.add(copy::file_key(narrow(folder_ + L"\\.\\KICK (2).WAV"))); break;
        case Release: claims.release(); break;
        case Withdraw: claims.withdraw(key); break;
      }
    }
    std::vector<std::string> warnings;
    EXPECT_EQ(copy::delete_unused_copies(decided, records({narrow(copy_)}), warnings), c.kept_because ? 0u : 1u);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(file_exists(copy_), c.kept_because != nullptr);
    if (c.kept_because != nullptr) {
      const std::string line = "コピーを消さない (" + std::string(c.kept_because) + "): " + narrow(copy_);
      EXPECT_EQ(log().back(), line);
      EXPECT_TRUE(file_exists(peak_beside())) << "the peaks of a copy that stays stay too";
    }
  }
}

// The file at the path must still be the copy that was made, and a file is the same whichever
// path reaches it (a hard link stands for \\nas and \\nas.local, which Wine cannot make): a
// claim or a project's use through another name keeps it.
TEST_F(DeleteTest, KeepsAFileThatIsNotTheCopyMadeOrIsUsedUnderAnotherName) {
  const std::wstring elsewhere = dir_ / L"elsewhere";
  ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
  const std::wstring link = elsewhere + L"\\kick (2).wav";
  write_file(dir_ / L"other.wav", "copy");
  const std::optional<copy::FileId> other_id = copy::file_key(narrow(dir_ / L"other.wav")).id;
  ASSERT_TRUE(other_id.has_value());
  enum Change { None, ClaimThroughLink, PlayedThroughLink };
  struct Case {
    const char* what;
    bool other_file;              // the record names another file's id
    std::optional<std::uint64_t> size;
    Change change;
    const char* kept_because;     // the reason logged, or nullptr when it is deleted
  };
  const Case cases[] = {
      {"as made", false, 4, None, nullptr},
      {"another file now has the name", true, 4, None, "作った時のファイルではない"},
      {"it changed size", false, 5, None, "作った時のファイルではない"},
      {"claimed through another path", false, 4, ClaimThroughLink, "使っている送信か arm がある"},
      {"played through another path", false, 4, PlayedThroughLink, "プロジェクトが使ったことがある"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(copy_, "copy");
    DeleteFileW(link.c_str());
    ASSERT_TRUE(CreateHardLinkW(link.c_str(), copy_.c_str(), nullptr));
    const copy::FileKey made = copy::file_key(narrow(copy_));
    ASSERT_NE(copy::file_key(narrow(link)).path, made.path);
    const copy::DeletionDecision decided = copy::decide_deletion();
    copy::Claims claims;
    if (c.change == ClaimThroughLink) claims.add(copy::file_key(narrow(link)));
    // The ledger remembers a played file for good, so each case plays a file of its own.
    if (c.change == PlayedThroughLink) copy::remember_played(copy::file_key(narrow(link)));
    std::vector<std::string> warnings;
    const copy::CopyRecord record{narrow(copy_), c.other_file ? other_id : made.id, c.size};
    EXPECT_EQ(copy::delete_unused_copies(decided, {record}, warnings), c.kept_because ? 0u : 1u);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(file_exists(copy_), c.kept_because != nullptr);
    if (c.kept_because != nullptr) {
      EXPECT_EQ(log().back(), "コピーを消さない (" + std::string(c.kept_because) + "): " + narrow(copy_));
    }
  }
}

// Deleting asks the file system without the ledger's lock, which REAPER's main thread takes:
// while a deletion waits on a share that does not answer, decisions and claims of other files go
// on, and a claim of the file itself waits for the deletion and learns that the file went.
TEST_F(DeleteTest, TheLedgerStaysFreeWhileAFileIsBeingDeleted) {
  static std::atomic<bool> deleting{false}, go{false};
  copy::seams::set_dispose([](HANDLE file, BOOL on) -> BOOL {
    deleting = true;
    while (!go) std::this_thread::sleep_for(1ms);
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = on != FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  });
  const copy::FileKey key = copy::file_key(narrow(copy_));
  const copy::LedgerTime before = copy::ledger_time();
  auto deletion = std::async(std::launch::async, [&] {
    std::vector<std::string> warnings;
    return copy::delete_unused_copies(copy::decide_deletion(), records({narrow(copy_)}), warnings);
  });
  for (int i = 0; i < 60'000 && !deleting; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(deleting);
  auto others = std::async(std::launch::async, [&] {
    copy::Claims claims;
    claims.add(copy::file_key(narrow(folder_ + L"\\kick.wav.reapeaks")));
    return copy::decide_deletion();
  });
  auto same = std::async(std::launch::async, [&] {
    copy::Claims claims;
    return claims.add_unless_deleted_since(key, before);
  });
  const bool others_went_on = others.wait_for(60s) == std::future_status::ready;
  go = true;
  EXPECT_TRUE(others_went_on);
  EXPECT_EQ(deletion.get(), 1u);
  EXPECT_EQ(same.get(), copy::Claims::Result::DeletedSince);
  EXPECT_FALSE(file_exists(copy_));
}

TEST_F(DeleteTest, TheLedgerForgetsOldReleasesOnTheSafeSide) {
  const copy::DeletionDecision decided = copy::decide_deletion();
  for (int i = 0; i < 3000; ++i) {
    copy::Claims claims;
    claims.add({{"x:", "\\", "sound " + std::to_string(i) + ".wav"}, std::nullopt});
  }
  EXPECT_LE(copy::claim_ledger_size(), 1024u) << "files let go are not remembered without bound";
  std::vector<std::string> warnings;
  EXPECT_EQ(copy::delete_unused_copies(decided, records({narrow(copy_)}), warnings), 0u)
      << "an older decision cannot tell whether this was one of the files forgotten";
  EXPECT_TRUE(file_exists(copy_));
  EXPECT_EQ(copy::delete_unused_copies(copy::decide_deletion(), records({narrow(copy_)}), warnings), 1u);
  EXPECT_FALSE(file_exists(copy_));
}

TEST(PathResolution, ExistingAncestorsComeFromTheFileSystem) {
  const TempDir dir;
  ASSERT_TRUE(CreateDirectoryW((dir / L"CaseDir").c_str(), nullptr));
  const std::string resolved = copy::resolve_for_comparison(narrow(dir / L"casedir\\Missing\\..\\tail\\x.wav"));
  EXPECT_TRUE(resolved.starts_with("\\\\?\\")) << resolved;
  EXPECT_TRUE(resolved.ends_with("\\CaseDir\\tail\\x.wav")) << resolved;
  // Nothing of it exists: the lexical form stands.
  EXPECT_EQ(copy::resolve_for_comparison("Q:\\no\\.\\such\\..\\place"), "Q:\\no\\place");

  write_file(dir / L"Kick.WAV", "x");
  EXPECT_TRUE(copy::same_file_for_comparison(narrow(dir / L"Kick.WAV"), narrow(dir / L"sub\\..\\.\\KICK.wav")));
  EXPECT_TRUE(copy::same_file_for_comparison(narrow(dir / L"new.wav"), "\\\\?\\" + narrow(dir / L"NEW.wav")));
  EXPECT_FALSE(copy::same_file_for_comparison(narrow(dir / L"Kick.WAV"), narrow(dir / L"Kick.WAV.reapeaks")));
}

// The longest existing ancestor is found from the root in a few probes, however many missing
// names follow it (a library folder of 16,000 names that does not exist is one probe of the
// whole, and a few short ones).
TEST(PathResolution, ALongPathOfMissingNamesKeepsThemAfterItsDeepestExistingFolder) {
  const TempDir dir;
  std::wstring existing = dir.path();
  for (int depth = 0; depth <= 6; ++depth) {
    if (depth > 0) {
      existing += L"\\Level" + std::to_wstring(depth);
      ASSERT_TRUE(CreateDirectoryW(existing.c_str(), nullptr));
    }
    const std::string on_disk = copy::resolve_for_comparison(narrow(existing));
    ASSERT_TRUE(on_disk.starts_with("\\\\?\\")) << on_disk;
    for (const int missing : {1, 2, 7, 16'000}) {
      SCOPED_TRACE(std::to_string(depth) + " levels, " + std::to_string(missing) + " missing");
      std::string tail;
      for (int i = 0; i < missing; ++i) tail += (i > 0 ? "\\m" : "m") + std::to_string(i % 10);
      // The path as written in lower case, the file system's own case in the result.
      const std::string written = narrow(dir.path()) + narrow(existing.substr(dir.path().size()));
      EXPECT_EQ(copy::resolve_for_comparison(copy::unicode_lower(written) + "\\" + tail), on_disk + "\\" + tail);
    }
  }
}

TEST(PathResolution, LibraryFolders) {
  const TempDir dir;
  const std::string library = narrow(dir / L"Library");
  ASSERT_TRUE(CreateDirectoryW(widen(library).c_str(), nullptr));
  // A relative forbidden folder is skipped, not read against the current folder.
  wchar_t previous[MAX_PATH + 1];
  GetCurrentDirectoryW(MAX_PATH + 1, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
  const std::vector<std::string> forbidden = {"Library", narrow(dir / L"Other"), library};
  struct Case {
    std::wstring destination;
    bool inside;
  };
  const Case cases[] = {
      {dir / L"Library", true},
      {dir / L"LIBRARY\\new\\sub", true},
      {dir / L"Other\\..\\library\\", true},
      {L"\\\\?\\" + (dir / L"library\\x"), true},
      {dir / L"Library2", false},
      {dir.path(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(copy::find_library_folder(narrow(c.destination), forbidden),
              c.inside ? std::optional(library) : std::nullopt)
        << narrow(c.destination);
  }
  EXPECT_EQ(copy::find_library_folder(narrow(dir / L"Other\\x"), forbidden), narrow(dir / L"Other"));
  EXPECT_EQ(copy::find_library_folder(narrow(dir / L"Library"), {}), std::nullopt);
  SetCurrentDirectoryW(previous);
}

}  // namespace
}  // namespace tavrel::testing
