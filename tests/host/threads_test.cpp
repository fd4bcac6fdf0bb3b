// The long-lived workers: a job never waits behind a busy one while the pool has room, an idle
// worker takes the next job instead of a new thread, and many jobs at once share at most
// kMaxWorkers threads.
#include "support/threads.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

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

// Forty drop_arms at once left 44 threads for good: now the jobs past the pool's size wait for a
// worker.
TEST(Workers, ManyJobsAtOnceShareABoundedPool) {
  constexpr int kJobs = 40;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::set<DWORD> threads;
  std::atomic<int> running{0}, most{0}, done{0};
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(support::run_on_worker(L"", [&, released] {
      {
        const std::lock_guard lock(mutex);
        threads.insert(GetCurrentThreadId());
      }
      const int now = ++running;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      released.wait();
      --running;
      ++done;
    }));
  }
  for (int i = 0; i < 3000 && running.load() < static_cast<int>(support::kMaxWorkers); ++i)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(running.load(), static_cast<int>(support::kMaxWorkers));
  EXPECT_EQ(support::worker_count(), support::kMaxWorkers);
  release.set_value();
  for (int i = 0; i < 3000 && done.load() < kJobs; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(done.load(), kJobs);
  EXPECT_EQ(most.load(), static_cast<int>(support::kMaxWorkers));
  EXPECT_LE(threads.size(), support::kMaxWorkers);
}

}  // namespace
}  // namespace tavrel::testing
