/*
 * Splits an environment block into entries and builds a new block from such a list.
 * child_environment first drops the parent's copies of the launcher's two variables and then
 * inserts fresh ones, so each appears exactly once; the other entries keep their order.
 */
#include "launcher/child_environment.h"

#include <algorithm>
#include <cstddef>

namespace launcher {
namespace {

// The name of an entry; a leading '=' belongs to the name (the hidden "=C:=C:\dir" entries).
std::wstring_view name_of(std::wstring_view entry) {
  // The search starts at 1, so "=C:=C:\dir" yields the name "=C:"; an entry with no later '=' is
  // all name.
  const std::size_t equals = entry.find(L'=', 1);
  return equals == std::wstring_view::npos ? entry : entry.substr(0, equals);
}

// Upper case matters for the order: '_' (0x5F) sorts after 'X' (0x58), so TAVRELX comes before
// TAVREL_CLI_RELAY; folding to lower case would reverse them.
wchar_t fold(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Compares names as upper case; enough to order and match our own ASCII names.
int compare_names(std::wstring_view a, std::wstring_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const wchar_t x = fold(a[i]);
    const wchar_t y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void insert_in_order(std::vector<std::wstring>& entries, std::wstring_view name, std::wstring_view value) {
  std::wstring entry(name);
  entry += L'=';
  entry += value;
  // Relies on the entries being in name order already: the new one goes before the first greater
  // name, or at the end if there is none.
  const auto at = std::find_if(entries.begin(), entries.end(), [&](const std::wstring& existing) {
    return !existing.starts_with(L'=') && compare_names(name_of(existing), name) > 0;
  });
  entries.insert(at, std::move(entry));
}

}  // namespace

std::vector<std::wstring> split_environment_block(const wchar_t* block) {
  std::vector<std::wstring> entries;
  if (block == nullptr) return entries;
  while (*block != L'\0') {
    std::wstring entry(block);
    block += entry.size() + 1;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::wstring child_environment(const std::vector<std::wstring>& parent_entries, bool stdin_is_terminal) {
  std::vector<std::wstring> entries;
  entries.reserve(parent_entries.size() + 2);
  for (const std::wstring& entry : parent_entries) {
    const std::wstring_view name = name_of(entry);
    if (compare_names(name, kRelayVariable) == 0 || compare_names(name, kStdinTtyVariable) == 0) continue;
    entries.push_back(entry);
  }
  insert_in_order(entries, kRelayVariable, L"1");
  insert_in_order(entries, kStdinTtyVariable, stdin_is_terminal ? L"1" : L"0");

  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

}  // namespace launcher
