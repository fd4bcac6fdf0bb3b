#include "support/threads.h"

#include <memory>

#include "support/guard.h"
#include "support/handles.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/win_text.h"

namespace tavrel::support {
namespace {

struct ThreadStart {
  std::wstring description;
  std::move_only_function<void()> body;
};

DWORD WINAPI thread_main(void* parameter) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
  if (!start->description.empty()) describe_current_thread(start->description);
  guard(start->body,
        [&](std::string_view text) { log_fmt("スレッド {} で panic を止めた: {}", narrow(start->description), text); });
  return 0;
}

// Our threads are never joined and may outlive the unload call: REAPER (or a host like it)
// then frees the library while they still run its code. Pinning the module the first time a
// thread starts keeps it mapped until the process ends, so that freeing it is harmless.
void pin_own_module() {
  static const bool pinned = [] {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&thread_main), &self)) {
      log_fmt("モジュールを固定できない (スレッドが残ったまま解放されるとクラッシュする): {}", last_os_error());
      return false;
    }
    return true;
  }();
  (void)pinned;
}

}  // namespace

std::expected<void, DWORD> start_thread(std::wstring description, std::move_only_function<void()> body) {
  pin_own_module();
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(description), std::move(body)});
  const UniqueHandle thread(CreateThread(nullptr, 0, &thread_main, start.get(), 0, nullptr));
  if (!thread) return std::unexpected(GetLastError());
  start.release();  // the thread owns it now
  return {};
}

void describe_current_thread(const std::wstring& description) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) set_description(GetCurrentThread(), description.c_str());
}

}  // namespace tavrel::support
