#pragma once
#include <windows.h>

namespace tavrel::core {

inline constexpr UINT WM_TAVREL_WAKE = WM_APP + 0x52;  // 0x8052
inline constexpr wchar_t kMessageWindowClass[] = L"reaper_tavrel_mainq";

// At load: registers the class (already registered counts as success) and creates the
// message-only window; on failure logs it and leaves the queue to the timer.
void create_message_window(HINSTANCE instance);

// At unload: takes the window out, destroys it and unregisters the class.
void destroy_message_window();

// Null when there is no window.
HWND message_window();

}  // namespace tavrel::core
