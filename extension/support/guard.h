#pragma once
// Nothing unwinds through REAPER's frames: every callback, job and connection runs its body
// through guard(), which reports the failure's text and returns normally.
#include <exception>
#include <string_view>
#include <utility>

namespace tavrel::support {

inline constexpr std::string_view kNoMessage = "(no message)";

// Runs body(); if it throws, calls on_failure(text) with the exception's message, or
// "(no message)" when it carries none. Returns whether body completed.
template <class Body, class OnFailure>
bool guard(Body&& body, OnFailure&& on_failure) noexcept {
  std::string_view text;
  try {
    std::forward<Body>(body)();
    return true;
  } catch (const std::exception& e) {
    try {
      text = e.what();
      if (text.empty()) text = kNoMessage;
      on_failure(text);
    } catch (...) {
    }
  } catch (...) {
    try {
      on_failure(kNoMessage);
    } catch (...) {
    }
  }
  return false;
}

}  // namespace tavrel::support
