// Work left for after an answer: when it runs, in what order, and what a failure does.
#include "protocol/after_answer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::protocol {
namespace {

std::vector<std::string> g_failures;
void record_failure(std::string_view text) { g_failures.emplace_back(text); }

TEST(AfterAnswer, WithoutAnAnswerBeingWrittenWorkRunsAtOnce) {
  int ran = 0;
  after_answer([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_THROW(after_answer([] { throw std::runtime_error("x"); }), std::runtime_error)
      << "the caller's own failure stays the caller's";
}

TEST(AfterAnswer, WorkWaitsForTheAnswerAndRunsInOrder) {
  g_failures.clear();
  std::vector<std::string> order;
  {
    AfterAnswer after(&record_failure);
    after_answer([&] {
      order.push_back("first");
      after_answer([&] { order.push_back("left by the first"); });
    });
    after_answer([] { throw std::runtime_error("boom"); });
    after_answer([&] { order.push_back("after a failure"); });
    EXPECT_TRUE(order.empty()) << "nothing runs before the answer is out";
    after.run();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "after a failure", "left by the first"}));
    EXPECT_EQ(g_failures, std::vector<std::string>{"boom"});

    // Left after the answer went out, it runs when the scope ends; so does work nobody ran.
    after_answer([&] { order.push_back("at the end"); });
    EXPECT_EQ(order.size(), 3u);
  }
  EXPECT_EQ(order.back(), "at the end");
  int ran = 0;
  after_answer([&] { ++ran; });
  EXPECT_EQ(ran, 1) << "the ended scope still took the work";
}

TEST(AfterAnswer, ScopesNestAndBelongToTheirThread) {
  std::vector<std::string> order;
  AfterAnswer outer(&record_failure);
  {
    AfterAnswer inner(&record_failure);
    after_answer([&] { order.push_back("inner"); });
    std::thread([&] { after_answer([&] { order.push_back("other thread"); }); }).join();
    EXPECT_EQ(order, std::vector<std::string>{"other thread"}) << "another thread has no answer being written";
  }
  EXPECT_EQ(order, (std::vector<std::string>{"other thread", "inner"}));
  after_answer([&] { order.push_back("outer"); });
  EXPECT_EQ(order.size(), 2u) << "the outer scope holds its work again";
  outer.run();
  EXPECT_EQ(order.back(), "outer");
}

}  // namespace
}  // namespace tavrel::protocol
