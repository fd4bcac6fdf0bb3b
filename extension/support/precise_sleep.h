#pragma once
#include <windows.h>

#include <chrono>

#include "support/handles.h"

namespace tavrel::support {

// Short waits that really are short: a plain Sleep(2) lasts a whole system tick (about
// 15.6 ms) unless someone raised the timer resolution, so wait on a high-resolution waitable
// timer where the system has one, and fall back to Sleep elsewhere.
class PreciseSleeper {
 public:
  PreciseSleeper();
  void sleep(std::chrono::microseconds duration);

 private:
  UniqueHandle timer_;
};

}  // namespace tavrel::support
