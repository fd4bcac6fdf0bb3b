/*
 * Keeps a per-thread stack of AfterAnswer objects, linked through outer_, so that after_answer can
 * queue work on the innermost one.
 */
#include "protocol/after_answer.h"

#include <utility>

#include "support/guard.h"

namespace tavrel::protocol {
namespace {

thread_local AfterAnswer* g_current = nullptr;

}  // namespace

AfterAnswer::AfterAnswer(FailureFn on_failure) : on_failure_(on_failure), outer_(g_current) { g_current = this; }

AfterAnswer::~AfterAnswer() {
  run();
  g_current = outer_;
}

void AfterAnswer::run() noexcept {
  while (!left_.empty()) {
    std::vector<std::move_only_function<void()>> now;
    // Work may call after_answer and grow left_, so the loop walks a separate vector.
    now.swap(left_);
    for (auto& work : now) support::guard(work, on_failure_);
  }
}

void after_answer(std::move_only_function<void()> work) {
  if (g_current == nullptr) {
    work();
    return;
  }
  g_current->left_.push_back(std::move(work));
}

}  // namespace tavrel::protocol
