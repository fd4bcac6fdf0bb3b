/*
 * Converts text between UTF-8 and UTF-16 and turns a system error code into a message. Both
 * conversions ask for the size first, then fill a string of exactly that size, and give an empty
 * string when the size call fails. os_error sends the system's wide message through narrow.
 */
#include "launcher/win_text.h"

#include "launcher/error_texts.h"
#include "launcher/win_handles.h"

namespace launcher {

std::string narrow(std::wstring_view text) {
  // The Win32 call treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string os_error(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Frees the system's buffer on return, after narrow has made its own string from it.
  const UniqueLocal<wchar_t> owner(buffer);
  return os_error_text(length == 0 ? std::string() : narrow({buffer, length}), code);
}

}  // namespace launcher
