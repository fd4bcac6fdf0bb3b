/*
 * Answers two questions about the process's user from its access token: the SID as text, and
 * whether it is elevated. Each call opens the token afresh and closes it on return.
 */
#include "support/identity.h"

#include <sddl.h>

#include <vector>

#include "support/handles.h"
#include "support/win_text.h"

namespace tavrel::support {
namespace {

std::expected<UniqueHandle, DWORD> open_process_token() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::unexpected(GetLastError());
  return UniqueHandle(token);
}

}  // namespace

std::expected<std::string, DWORD> current_user_sid() {
  auto token = open_process_token();
  if (!token) return std::unexpected(token.error());
  DWORD size = 0;
  // Called without a buffer, this is expected to fail; only the size it reports matters, so its
  // result is ignored.
  GetTokenInformation(token->get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return std::unexpected(GetLastError());
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token->get(), TokenUser, buffer.data(), size, &size)) {
    return std::unexpected(GetLastError());
  }
  // The SID pointer inside this structure points into the same buffer, which must stay alive until
  // the conversion is done.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text)) return std::unexpected(GetLastError());
  // The system allocated the string with LocalAlloc; it is freed after the return value has been
  // built from it.
  const UniqueLocal owner(text);
  return narrow(text);
}

std::expected<bool, DWORD> process_elevated() {
  auto token = open_process_token();
  if (!token) return std::unexpected(token.error());
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token->get(), TokenElevation, &elevation, sizeof elevation, &size)) {
    return std::unexpected(GetLastError());
  }
  return elevation.TokenIsElevated != 0;
}

}  // namespace tavrel::support
