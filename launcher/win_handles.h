#pragma once
// One owner per handle kind the launcher holds.
#include <windows.h>

#include <memory>
#include <type_traits>

namespace launcher {

struct KernelHandleCloser {  // processes, threads, jobs, timers: null is the invalid value
  void operator()(HANDLE h) const noexcept {
    if (h != nullptr) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, KernelHandleCloser>;

struct LocalFreer {  // CommandLineToArgvW's array, FormatMessageW's buffer
  void operator()(void* p) const noexcept {
    if (p != nullptr) LocalFree(p);
  }
};
template <typename T>
using UniqueLocal = std::unique_ptr<T, LocalFreer>;

struct EnvironmentFreer {  // GetEnvironmentStringsW's block
  void operator()(wchar_t* p) const noexcept {
    if (p != nullptr) FreeEnvironmentStringsW(p);
  }
};
using UniqueEnvironment = std::unique_ptr<wchar_t, EnvironmentFreer>;

}  // namespace launcher
