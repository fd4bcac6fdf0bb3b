// The long-lived workers: a job never waits behind a busy one, and an idle worker takes the
// next job instead of a new thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "support/threads.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

TEST(Workers, AJobNeverWaitsBehindABusyOne) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<DWORD> first, second;
  ASSERT_TRUE(support::run_on_worker(L"", [&first, released] {
    first.set_value(GetCurrentThreadId());
    released.wait();
  }));
  ASSERT_TRUE(support::run_on_worker(L"", [&] { second.set_value(GetCurrentThreadId()); }));
  auto second_ran = second.get_future();
  const bool ran = second_ran.wait_for(30s) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(ran) << "the second job waited behind the first";
  EXPECT_NE(first.get_future().get(), second_ran.get());
}

TEST(Workers, AnIdleWorkerTakesTheNextJob) {
  std::set<DWORD> threads;
  for (int i = 0; i < 20; ++i) {
    std::promise<DWORD> ran;
    ASSERT_TRUE(support::run_on_worker(L"", [&] { ran.set_value(GetCurrentThreadId()); }));
    threads.insert(ran.get_future().get());
    std::this_thread::sleep_for(10ms);  // the worker goes back to waiting
  }
  EXPECT_LE(threads.size(), 3u) << "a thread per job";
}

}  // namespace
}  // namespace tavrel::testing
