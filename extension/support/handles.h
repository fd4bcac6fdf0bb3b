#pragma once
// One owner per OS resource kind, each with the right invalid value.
#include <windows.h>

#include <memory>
#include <type_traits>

namespace tavrel::support {

struct KernelHandleCloser {  // null is the invalid value (threads, processes, events, tokens, jobs)
  void operator()(HANDLE h) const noexcept {
    if (h != nullptr) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, KernelHandleCloser>;

// Files and pipes use INVALID_HANDLE_VALUE, which unique_ptr cannot treat as empty.
class UniqueFile {
 public:
  UniqueFile() = default;
  explicit UniqueFile(HANDLE h) noexcept : h_(h) {}
  UniqueFile(UniqueFile&& o) noexcept : h_(o.release()) {}
  UniqueFile& operator=(UniqueFile&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFile(const UniqueFile&) = delete;
  UniqueFile& operator=(const UniqueFile&) = delete;
  ~UniqueFile() { reset(); }

  HANDLE get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() noexcept {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) noexcept {
    if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

struct LocalFreer {  // SDDL and SID strings, security descriptors, FormatMessage buffers
  void operator()(void* p) const noexcept {
    if (p != nullptr) LocalFree(p);
  }
};
using UniqueLocal = std::unique_ptr<void, LocalFreer>;

struct FindCloser {
  void operator()(HANDLE h) const noexcept {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) FindClose(h);
  }
};
using UniqueFind = std::unique_ptr<std::remove_pointer_t<HANDLE>, FindCloser>;

}  // namespace tavrel::support
