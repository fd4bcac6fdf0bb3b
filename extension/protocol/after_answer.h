#pragma once
// Work an operation leaves for after its answer. A connection runs it once the answer is in the
// pipe, so the client does not wait for work its answer does not depend on (starting a copy
// thread, say). Where no answer is being written (a caller that runs an operation directly), it
// runs at once.
#include <functional>
#include <string_view>
#include <vector>

namespace tavrel::protocol {

// Held by the thread that answers one request, from before the operation runs until the answer
// is written. Whatever is still left when it ends runs then, so the work runs whether or not the
// answer could be written.
class AfterAnswer {
 public:
  using FailureFn = void (*)(std::string_view text);
  // on_failure hears of a left piece of work that failed; the answer is out by then.
  explicit AfterAnswer(FailureFn on_failure);
  ~AfterAnswer();
  AfterAnswer(const AfterAnswer&) = delete;
  AfterAnswer& operator=(const AfterAnswer&) = delete;

  // Runs what was left, in the order it was left, and anything that work leaves in turn.
  void run() noexcept;

 private:
  friend void after_answer(std::move_only_function<void()> work);
  FailureFn on_failure_;
  AfterAnswer* outer_;
  std::vector<std::move_only_function<void()>> left_;
};

// Leaves work for after the answer this thread is writing; runs it now when there is none.
void after_answer(std::move_only_function<void()> work);

}  // namespace tavrel::protocol
