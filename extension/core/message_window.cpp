#include "core/message_window.h"

#include <atomic>

#include "core/main_queue.h"
#include "support/guard.h"
#include "support/log.h"
#include "support/os_error.h"

namespace tavrel::core {
namespace {

std::atomic<HWND> g_window{nullptr};
std::atomic<HINSTANCE> g_instance{nullptr};  // recorded once the class is registered

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_TAVREL_WAKE) {
    support::guard([] { drain_main_queue(); }, [](std::string_view) { support::log_line("msgwin: panic を止めた"); });
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void create_message_window(HINSTANCE instance) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kMessageWindowClass;
  if (RegisterClassW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    support::log_fmt("メッセージ用ウィンドウを作れない (タイマだけで受け渡す): {}", support::last_os_error());
    return;
  }
  g_instance.store(instance);
  const HWND window = CreateWindowExW(0, kMessageWindowClass, kMessageWindowClass, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      instance, nullptr);
  if (window == nullptr) {
    support::log_fmt("メッセージ用ウィンドウを作れない (タイマだけで受け渡す): {}", support::last_os_error());
    return;
  }
  g_window.store(window);
}

void destroy_message_window() {
  if (const HWND window = g_window.exchange(nullptr); window != nullptr) {
    if (!DestroyWindow(window)) support::log_fmt("DestroyWindow に失敗: {}", support::last_os_error());
  }
  if (const HINSTANCE instance = g_instance.exchange(nullptr); instance != nullptr) {
    if (!UnregisterClassW(kMessageWindowClass, instance)) {
      support::log_fmt("UnregisterClassW に失敗: {}", support::last_os_error());
    }
  }
}

HWND message_window() { return g_window.load(); }

}  // namespace tavrel::core
