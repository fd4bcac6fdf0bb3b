// The pipe endpoint inside the stand-in host: elevation, the name in use and the retry
// thread, the access list, and the accept loop. Seams stand in where Wine does not behave
// like Windows (every Wine process is elevated; the first-instance flag is not enforced).
#include "server/endpoint.h"

#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "core/state.h"
#include "extension_fixture.h"
#include "pipe_client.h"
#include "server/pipe_name.h"
#include "support/clock.h"
#include "support/handles.h"
#include "support/identity.h"
#include "support/os_error.h"
#include "support/threads.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

// Seam for set_elevation_source(). Without it load() stops at the elevation check, because a Wine
// process reads as elevated, so each test that needs a listening pipe installs it before load().
std::expected<bool, DWORD> not_elevated() { return false; }
// The check itself fails here: the caller gets an error code instead of a yes or no.
std::expected<bool, DWORD> elevation_unknown() { return std::unexpected(DWORD{ERROR_ACCESS_DENIED}); }

// One exchange through the pipe client; nothing when it could not connect.
std::optional<std::string> ask(const std::wstring& pipe, std::string_view line) {
  // The client takes a narrow name while sock_ is wide. Returning nullopt keeps "could not
  // connect" apart from "connected and got an empty answer".
  const auto result = tavrel_sim::exchange(narrow(pipe), line);
  if (!result.connected) return std::nullopt;
  return result.answer;
}

// Shared ground for the endpoint tests. Seams have to be installed before load(), since load()
// opens the pipe and the accept thread may call them from then on.
class EndpointTest : public ExtensionTest {
 protected:
  void TearDown() override {
    // The base class tears down first, with the seams still installed; they are cleared only
    // afterwards. They are process-wide, so one left behind would leak into the next test.
    ExtensionTest::TearDown();
    server::set_elevation_source(nullptr);
    server::set_first_instance_creator(nullptr);
    server::set_next_instance_creator(nullptr);
    server::set_connect(nullptr);
    server::set_thread_starter(nullptr);
    support::set_sleeper(nullptr);
  }
  std::string name() const { return narrow(sock_); }
  // Polls because the awaited lines are written by the accept, connection and retry threads, at no
  // fixed time after load(). It uses the real steady_clock and a real sleep, so a test that
  // replaces the sleeper does not shorten the wait. Returns false on timeout.
  bool wait_logged(std::string_view line, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (contains(file_log(), line)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(EndpointTest, ElevatedHostDoesNotListen) {
  ASSERT_EQ(load(), 1);  // every Wine process reads as elevated
  EXPECT_TRUE(
      contains(file_log(), "待ち受けを開けない: REAPER is running as administrator (start it normally to use Tavrel)"));
  // The problem is the bare reason; only the log line carries the prefix in front of it.
  EXPECT_EQ(core::endpoint_problem(), "REAPER is running as administrator (start it normally to use Tavrel)");
  EXPECT_FALSE(server::listening_pipe_name().has_value());
  host().unload();
  // No pipe was opened, so unload must not report closing one. Matching the prefix alone catches
  // the line whatever name follows it.
  for (const auto& line : file_log()) EXPECT_FALSE(line.starts_with("待ち受けを終える"));
}

// An elevation check that fails must refuse to listen, with the same reason as a definite yes.
TEST_F(EndpointTest, UnknownElevationCountsAsElevated) {
  server::set_elevation_source(&elevation_unknown);
  ASSERT_EQ(load(), 1);
  EXPECT_EQ(core::endpoint_problem(), "REAPER is running as administrator (start it normally to use Tavrel)");
}

TEST_F(EndpointTest, ListensAnswersAndLogsTheNameAtUnload) {
  server::set_elevation_source(&not_elevated);
  ASSERT_EQ(load(), 1);
  EXPECT_TRUE(contains(file_log(), "待ち受け: " + name()));
  // The name is already set when load() returns, so no waiting is needed on the path where the
  // first attempt succeeds.
  EXPECT_EQ(server::listening_pipe_name(), name());
  EXPECT_FALSE(core::endpoint_problem().has_value());

  // A client that connects and leaves at once does not stop the loop; the next is answered.
  const HANDLE quick = CreateFileW(sock_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(quick, INVALID_HANDLE_VALUE);
  CloseHandle(quick);
  // A request without "op" is a handy probe: its answer is fixed text that does not vary with the
  // host, yet it shows that the loop accepted, read and replied. Other tests reuse it for the same
  // purpose.
  EXPECT_EQ(ask(sock_, "{\"v\":1}\n"), "{\"code\":\"bad_request\",\"message\":\"missing \\\"op\\\"\",\"ok\":false}\n");

  host().unload();
  EXPECT_TRUE(contains(file_log(), "待ち受けを終える: " + name()));
  // A client that has already gone when the server connects is ordinary, so it must not be logged
  // as a ConnectNamedPipe failure.
  for (const auto& line : file_log()) EXPECT_EQ(line.find("ConnectNamedPipe"), std::string::npos) << line;
}

// A client that writes its whole request and hangs up before the server reaches
// ConnectNamedPipe, which then reports that the client left (232). What it wrote is still
// there: the request runs, and only its answer cannot be delivered.
std::atomic<bool> g_client_left{false};
// Holds the accept thread until the test has opened, written and closed its end. This works
// because a client can open a pipe instance as soon as it exists, before the server calls
// ConnectNamedPipe. Once the flag is set, later calls pass straight through.
BOOL WINAPI connect_once_the_client_left(HANDLE pipe, LPOVERLAPPED overlapped) {
  while (!g_client_left.load()) Sleep(1);
  return ConnectNamedPipe(pipe, overlapped);
}

TEST_F(EndpointTest, ARequestWrittenBeforeTheServerConnectedStillRuns) {
  server::set_elevation_source(&not_elevated);
  server::set_connect(&connect_once_the_client_left);
  // Reset before load(), because the accept thread can reach the seam as soon as the pipe is open.
  g_client_left = false;
  ASSERT_EQ(load(), 1);
  const HANDLE client = CreateFileW(sock_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  const std::string request = "{\"v\":1,\"op\":\"hello\"}\n";
  DWORD written = 0;
  // The server is still held in the seam, so the pipe's buffer has to take the whole request for
  // this write to return.
  ASSERT_TRUE(WriteFile(client, request.data(), static_cast<DWORD>(request.size()), &written, nullptr));
  CloseHandle(client);
  // Must follow CloseHandle: set any earlier, the server could connect while the client is still
  // there and the case under test would not arise.
  g_client_left = true;
  EXPECT_TRUE(wait_logged("接続の処理に失敗: " + support::os_error(ERROR_NO_DATA)))
      << "the request ran; its answer had nowhere to go: " << ::testing::PrintToString(file_log());
  EXPECT_EQ(ask(sock_, "{\"v\":1}\n"), "{\"code\":\"bad_request\",\"message\":\"missing \\\"op\\\"\",\"ok\":false}\n")
      << "the next client is served";
  for (const auto& line : file_log()) EXPECT_EQ(line.find("ConnectNamedPipe"), std::string::npos) << line;
}

// The accept loop's failure branches, taken once each through its seams; every time the loop
// goes on and the next client is answered.
std::atomic<int> g_failures_left{0};
// fetch_sub returns the value before the subtraction. With the counter at 1, the first call sees 1
// and fails, the next sees 0 and succeeds, and later ones see negative numbers and succeed too.
// Being atomic, it hands out each failure once even if threads call it together.
bool fail_now() { return g_failures_left.fetch_sub(1) > 0; }

// Reports the failure as a returned error. The body is dropped without running, so the client it
// was meant to serve gets no answer.
std::expected<void, DWORD> starter_that_fails(std::wstring description, std::move_only_function<void()> body) {
  if (fail_now()) return std::unexpected(DWORD{ERROR_NOT_ENOUGH_MEMORY});
  return support::start_thread(std::move(description), std::move(body));
}
// Same point of failure, but by exception, which has to be caught inside the accept loop for the
// loop to go on.
std::expected<void, DWORD> starter_that_throws(std::wstring description, std::move_only_function<void()> body) {
  if (fail_now()) throw std::bad_alloc();
  return support::start_thread(std::move(description), std::move(body));
}
// Installed only for instances after the first, so load() still opens the pipe and the failure
// falls inside the loop.
HANDLE WINAPI next_that_fails(LPCWSTR name, DWORD open, DWORD mode, DWORD instances, DWORD out, DWORD in, DWORD timeout,
                              LPSECURITY_ATTRIBUTES security) {
  if (fail_now()) {
    // Set as the real call would set it; the test expects this error's text in the log.
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return INVALID_HANDLE_VALUE;
  }
  return CreateNamedPipeW(name, open, mode, instances, out, in, timeout, security);
}
BOOL WINAPI connect_that_fails(HANDLE pipe, LPOVERLAPPED overlapped) {
  if (fail_now()) {
    SetLastError(ERROR_BAD_PIPE);
    return FALSE;
  }
  return ConnectNamedPipe(pipe, overlapped);
}

// One row of the table: how to install the failure, whether the client that meets it still gets
// its answer, and the log line that proves the branch was taken.
struct AcceptFailure {
  const char* name;
  void (*install)();
  std::optional<bool> first_client_answered;  // unset: it may race with the failure
  std::string logged;
};
// googletest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const AcceptFailure& c, std::ostream* os) { *os << c.name; }

class AcceptLoopFailure : public EndpointTest, public ::testing::WithParamInterface<AcceptFailure> {};

TEST_P(AcceptLoopFailure, IsLoggedAndTheLoopGoesOn) {
  server::set_elevation_source(&not_elevated);
  support::set_sleeper([](std::chrono::milliseconds) {});  // the 1 s pause before creating again
  // Set before the seam is installed and the pipe opened, so that the loop's first pass through
  // the seam is the one that fails.
  g_failures_left = 1;
  GetParam().install();
  ASSERT_EQ(load(), 1);
  const auto first = tavrel_sim::exchange(name(), "{\"v\":1,\"op\":\"hello\"}\n");
  EXPECT_TRUE(first.connected);
  if (GetParam().first_client_answered) {
    // Compares two booleans, so a row with false demands that the answer is not a hello reply; an
    // empty answer satisfies it.
    EXPECT_EQ(first.answer.starts_with("{\"ext_version\""), *GetParam().first_client_answered) << first.answer;
  }
  EXPECT_TRUE(wait_logged(GetParam().logged)) << ::testing::PrintToString(file_log());
  EXPECT_EQ(ask(sock_, "{\"v\":1}\n"), "{\"code\":\"bad_request\",\"message\":\"missing \\\"op\\\"\",\"ok\":false}\n")
      << "the next client is served";
}

// The last argument turns each row's name into the test's suffix, so names must be unique and free
// of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptLoopFailure,
    ::testing::Values(
        AcceptFailure{"ThreadCannotStart", [] { server::set_thread_starter(&starter_that_fails); }, false,
                      "接続のスレッドを作れない: " + support::os_error(ERROR_NOT_ENOUGH_MEMORY)},
        AcceptFailure{"RoundFails", [] { server::set_thread_starter(&starter_that_throws); }, false,
                      "待ち受けの繰り返しで panic を止めた (続ける): std::bad_alloc"},
        AcceptFailure{"NextInstanceCannotBeCreated", [] { server::set_next_instance_creator(&next_that_fails); }, true,
                      "次の待ち受けを作れない (1 秒後にやり直す): " + support::os_error(ERROR_NO_SYSTEM_RESOURCES)},
        AcceptFailure{"ConnectFails", [] { server::set_connect(&connect_that_fails); }, std::nullopt,
                      "ConnectNamedPipe に失敗: " + support::os_error(ERROR_BAD_PIPE)}),
    [](const auto& info) { return std::string(info.param.name); });

// The descriptions of this process's threads, as a debugger or crash dump shows them.
std::vector<std::string> thread_descriptions() {
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time, so a system without the function yields an empty list instead of
  // failing to link or load. The step through void* avoids a direct cast between unrelated
  // function pointer types.
  const auto get_description = reinterpret_cast<GetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  std::vector<std::string> out;
  if (get_description == nullptr) return out;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is filled in beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // A thread snapshot covers the whole system whatever process id is passed, so threads of other
    // processes are filtered out here.
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    // A thread may have ended since the snapshot was taken; it is skipped.
    if (thread == nullptr) continue;
    wchar_t* text = nullptr;
    if (SUCCEEDED(get_description(thread, &text)) && text != nullptr) {
      // A thread that was never given a description reads back as an empty string.
      if (*text != L'\0') out.push_back(narrow(text));
      // The function allocates the text and leaves the caller to free it with LocalFree.
      LocalFree(text);
    }
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  return out;
}

TEST_F(EndpointTest, ThreadsCarryTheirRoleInTheirDescription) {
  server::set_elevation_source(&not_elevated);
  ASSERT_EQ(load(), 1);
  // A client that says nothing keeps its connection thread alive for a while.
  const HANDLE silent = CreateFileW(sock_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(silent, INVALID_HANDLE_VALUE);
  std::vector<std::string> names;
  // The connection thread starts some time after the client connects, so the list is taken again
  // for up to 200 rounds of 10 ms, about 2 s plus the time the listing takes. The checks below use
  // the last list, taken while the client was still connected.
  for (int i = 0; i < 200 && !contains(names, "reaper_tavrel-conn"); ++i) {
    std::this_thread::sleep_for(10ms);
    names = thread_descriptions();
  }
  CloseHandle(silent);
  EXPECT_EQ(std::count(names.begin(), names.end(), "reaper_tavrel-accept"), 1) << ::testing::PrintToString(names);
  EXPECT_TRUE(contains(names, "reaper_tavrel-conn")) << ::testing::PrintToString(names);
}

// 2,000 silent clients made 314 live threads. At most 64 are served at once: the next client
// waits until a silent one is cut off at its deadline, then is answered.
TEST_F(EndpointTest, AtMostSixtyFourClientsAreServedAtOnce) {
  const FakeClock clock;  // the silent clients' deadline passes only when the test says so
  server::set_elevation_source(&not_elevated);
  ASSERT_EQ(load(), 1);
  std::vector<support::UniqueFile> silent;
  const auto serving = [] {
    const auto names = thread_descriptions();
    return std::count(names.begin(), names.end(), "reaper_tavrel-conn");
  };
  for (long i = 0; i < 64; ++i) {
    support::UniqueFile client;
    for (int attempt = 0; attempt < 500 && !client; ++attempt) {
      client.reset(CreateFileW(sock_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      if (!client) WaitNamedPipeW(sock_.c_str(), 100);
    }
    ASSERT_TRUE(client) << i;
    silent.push_back(std::move(client));
  }
  for (int i = 0; i < 500 && serving() < 64; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(serving(), 64);

  auto hello = std::async(std::launch::async, [&] { return ask(sock_, "{\"v\":1,\"op\":\"hello\"}\n"); });
  EXPECT_EQ(hello.wait_for(500ms), std::future_status::timeout) << "served beyond the limit";
  EXPECT_EQ(serving(), 64);
  FakeClock::advance(5s);
  ASSERT_EQ(hello.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(hello.get().value_or("").starts_with("{\"ext_version\""));
  EXPECT_TRUE(wait_logged("接続の処理に失敗: the request did not arrive in time"));
}

TEST_F(EndpointTest, AccessListAllowsTheUserAlone) {
  server::set_elevation_source(&not_elevated);
  ASSERT_EQ(load(), 1);
  const auto sid = support::current_user_sid();
  ASSERT_TRUE(sid.has_value());
  // In SDDL, D: opens the access list, P blocks inherited entries, and (A;;GA;;;sid) allows
  // generic all to that one SID.
  EXPECT_EQ(server::pipe_sddl(*sid), "D:P(A;;GA;;;" + *sid + ")");

  // Wine stores the descriptor but does not enforce it: read it back from the pipe.
  const HANDLE client = CreateFileW(sock_.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(client, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor),
            ERROR_SUCCESS);
  wchar_t* text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &text, nullptr));
  const std::string sddl = narrow(text);
  // A null list would mean access for everyone, the opposite of an empty one, so it is ruled out
  // before the entries are counted.
  ASSERT_NE(dacl, nullptr);
  const int aces = dacl->AceCount;  // the list lives inside the descriptor: read it before freeing
  LocalFree(text);
  LocalFree(descriptor);
  CloseHandle(client);
  EXPECT_EQ(aces, 1);
  // Only the start and the end are compared: the rights between them may read back in another form
  // than GA. Together with the count of one, this still pins a protected list with a single allow
  // entry for the user.
  EXPECT_TRUE(sddl.starts_with("D:P(A;;")) << sddl;
  EXPECT_TRUE(sddl.ends_with(";;;" + *sid + ")")) << sddl;
}

// Another process holds the name with room for one instance: Wine refuses a new instance
// with 231 as Windows does. When the holder goes, the retry thread takes the name.
TEST_F(EndpointTest, NameInUseIsRetriedUntilItIsFree) {
  server::set_elevation_source(&not_elevated);
  // The limit of one instance is what makes the extension's own attempt fail with ERROR_PIPE_BUSY.
  HANDLE holder = CreateNamedPipeW(sock_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  ASSERT_EQ(load(), 1);
  EXPECT_TRUE(contains(file_log(), "待ち受けを開けない: " + name() + " is in use; retrying for 10 s (" +
                                       support::os_error(ERROR_PIPE_BUSY) + ")"))
      << ::testing::PrintToString(file_log());
  // Closed only after the refusal at load() has been checked, so the name can only be taken by a
  // later retry.
  CloseHandle(holder);
  // The retry thread logs a different line from a first-time success, which shows which path
  // opened the pipe. The 20 s wait outlasts the 10 s retry period.
  ASSERT_TRUE(wait_logged("待ち受け (作り直しで): " + name()));
  EXPECT_EQ(server::listening_pipe_name(), name());
  EXPECT_FALSE(core::endpoint_problem().has_value());
  EXPECT_EQ(ask(sock_, "{\"v\":1}\n"), "{\"code\":\"bad_request\",\"message\":\"missing \\\"op\\\"\",\"ok\":false}\n");
}

// The retry gives up after 10 s of 500 ms steps; the clock and the sleeps are fake.
std::atomic<int> g_first_attempts{0};
// Counts the attempts and passes them on, so the refusals come from the real holder and not from
// the seam.
HANDLE WINAPI counting_create(LPCWSTR name, DWORD open, DWORD mode, DWORD max, DWORD out, DWORD in, DWORD timeout,
                              LPSECURITY_ATTRIBUTES sa) {
  ++g_first_attempts;
  return CreateNamedPipeW(name, open, mode, max, out, in, timeout, sa);
}
// Moves the fake clock by the full pause but sleeps only 1 ms for real, so the 10 s retry period
// passes in a moment while other threads still get to run.
void fake_sleep(std::chrono::milliseconds duration) {
  FakeClock::advance(duration);
  Sleep(1);
}

TEST_F(EndpointTest, GivesUpAfterTenSecondsOfRetries) {
  const FakeClock clock;
  support::set_sleeper(&fake_sleep);
  server::set_elevation_source(&not_elevated);
  server::set_first_instance_creator(&counting_create);
  const HANDLE holder = CreateNamedPipeW(sock_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  ASSERT_EQ(load(), 1);
  ASSERT_TRUE(wait_logged("待ち受けを開けない (作り直しても名前が空かない): " + name() + ": " +
                          support::os_error(ERROR_PIPE_BUSY)));
  EXPECT_EQ(core::endpoint_problem(), "another REAPER is connected");
  EXPECT_EQ(g_first_attempts.load(), 1 + 20) << "one at load, then every 500 ms for 10 s";
  EXPECT_FALSE(server::listening_pipe_name().has_value());
  // Held until here so that no attempt can succeed.
  CloseHandle(holder);
}

// A holder Wine cannot tell apart (same parameters): Windows refuses the first-instance flag
// with 5. The seam answers as Windows would for the first three attempts.
std::atomic<int> g_refusals_left{0};
// g_refusal is the error given while refusals remain, and g_then the one given afterwards;
// ERROR_SUCCESS in g_then means the pipe is really created.
DWORD g_refusal = ERROR_ACCESS_DENIED;
DWORD g_then = ERROR_SUCCESS;
HANDLE WINAPI refusing_create(LPCWSTR name, DWORD open, DWORD mode, DWORD max, DWORD out, DWORD in, DWORD timeout,
                              LPSECURITY_ATTRIBUTES sa) {
  // With the counter at 3, the calls see 3, 2 and 1 and are refused; the fourth sees 0 and moves
  // on. The attempt made by load() uses up the first, leaving two for the retry thread.
  if (g_refusals_left.fetch_sub(1) > 0) {
    SetLastError(g_refusal);
    return INVALID_HANDLE_VALUE;
  }
  if (g_then != ERROR_SUCCESS) {
    SetLastError(g_then);
    return INVALID_HANDLE_VALUE;
  }
  return CreateNamedPipeW(name, open, mode, max, out, in, timeout, sa);
}

// ERROR_ACCESS_DENIED must count as a name in use, just like ERROR_PIPE_BUSY. The sleeps are real
// here: refusals at load, 0.5 s and 1 s put the takeover at about 1.5 s.
TEST_F(EndpointTest, SecondEndpointOnTheSameNameRetriesAndTakesOver) {
  server::set_elevation_source(&not_elevated);
  server::set_first_instance_creator(&refusing_create);
  g_refusals_left = 3;
  ASSERT_EQ(load(), 1);
  EXPECT_TRUE(contains(file_log(), "待ち受けを開けない: " + name() + " is in use; retrying for 10 s (" +
                                       support::os_error(ERROR_ACCESS_DENIED) + ")"))
      << ::testing::PrintToString(file_log());
  ASSERT_TRUE(wait_logged("待ち受け (作り直しで): " + name()));
  EXPECT_EQ(server::listening_pipe_name(), name());
}

TEST_F(EndpointTest, AnotherErrorDuringTheRetryEndsIt) {
  server::set_elevation_source(&not_elevated);
  server::set_first_instance_creator(&refusing_create);
  // The single refusal goes to load() and starts the retry thread, whose first attempt then meets
  // g_then. That error does not mean the name is taken, so the retry stops at once instead of
  // using up its 10 s.
  g_refusals_left = 1;
  g_refusal = ERROR_PIPE_BUSY;
  g_then = ERROR_NOT_ENOUGH_MEMORY;
  ASSERT_EQ(load(), 1);
  ASSERT_TRUE(wait_logged("待ち受けを開けない (作り直しても名前が空かない): " + name() + ": " +
                          support::os_error(ERROR_NOT_ENOUGH_MEMORY)));
  // The problem names the actual error here; "another REAPER is connected" is kept for a name that
  // stayed busy.
  EXPECT_EQ(core::endpoint_problem(), "cannot open " + name() + ": " + support::os_error(ERROR_NOT_ENOUGH_MEMORY));
}

TEST_F(EndpointTest, AnotherOpenErrorAtLoadIsLoggedWithoutRetry) {
  // Has to be in place before load(), and lasts until the test body ends. Creating a pipe under
  // such a name fails with an error other than the two that mean it is in use.
  const ScopedEnv sock(L"TAVREL_REAPER_SOCK", L"not a pipe path");
  server::set_elevation_source(&not_elevated);
  ASSERT_EQ(load(), 1);
  bool logged = false;
  // Only the part up to the error text is compared, so the test does not depend on which error the
  // system gives.
  for (const auto& line : stderr_log()) logged = logged || line.starts_with("待ち受けを開けない: not a pipe path: ");
  EXPECT_TRUE(logged) << ::testing::PrintToString(stderr_log());
  EXPECT_FALSE(server::listening_pipe_name().has_value());
  // Unlike elevation or a failed retry, this failure leaves no endpoint problem behind; the log
  // line is its only trace among these checks.
  EXPECT_FALSE(core::endpoint_problem().has_value());
}

}  // namespace
}  // namespace tavrel::testing
