#include "library/render_job.h"

#include <fmt/format.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "api/host_api.h"
#include "core/main_queue.h"
#include "library/find_similar_decision.h"
#include "library/lookup_jobs.h"
#include "support/clock.h"
#include "support/files.h"
#include "support/handles.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/utf8.h"
#include "support/win_text.h"

namespace tavrel::library {
namespace {

constexpr int kFolderAttempts = 20;
constexpr std::size_t kTextBuffer = 65536;
constexpr int kRenderCommand = 42230;  // render with the most recent settings, close the dialog when done

// Everything the render sets, among them what would change the sound (normalizing, limiting,
// trimming or padding silence, dither): the file must be the item as it plays.
constexpr std::array kNumberSettings = {"RENDER_SETTINGS", "RENDER_BOUNDSFLAG", "RENDER_STARTPOS",
                                        "RENDER_ENDPOS",   "RENDER_ADDTOPROJ",  "RENDER_TAILFLAG",
                                        "RENDER_NORMALIZE", "RENDER_DITHER"};
constexpr std::array kTextSettings = {"RENDER_FILE", "RENDER_PATTERN", "RENDER_FORMAT", "RENDER_FORMAT2"};
constexpr std::array kItemValues = {"D_POSITION",   "D_LENGTH",         "D_FADEINLEN",
                                    "D_FADEOUTLEN", "D_FADEINLEN_AUTO", "D_FADEOUTLEN_AUTO"};

// The same item, still the only selected one, still playing what the decision measured: an
// item trimmed, moved or sped up meanwhile would render another range (and be "restored" to
// the old values afterwards).
bool selection_unchanged(const SimilarRequest& r) {
  const api::HostApi& host = api::host();
  if (!host.ValidatePtr2(nullptr, r.item, "MediaItem*") || !host.ValidatePtr2(nullptr, r.take, "MediaItem_Take*") ||
      host.CountSelectedMediaItems(nullptr) != 1 || host.GetSelectedMediaItem(nullptr, 0) != r.item) {
    return false;
  }
  return host.GetActiveTake(r.item) == r.take && host.GetMediaItemInfo_Value(r.item, "D_POSITION") == r.position &&
         host.GetMediaItemInfo_Value(r.item, "D_LENGTH") == r.length &&
         host.GetMediaItemTakeInfo_Value(r.take, "D_STARTOFFS") == r.start_offset &&
         host.GetMediaItemTakeInfo_Value(r.take, "D_PLAYRATE") == r.rate;
}

// The render folders whose hand-over has not ended. Never destroyed: the workers that let go
// of them may outlive the unload.
struct HeldFolders {
  std::mutex mutex;
  std::set<std::wstring> folders;
};
HeldFolders& held_folders() {
  static auto* const record = new HeldFolders;
  return *record;
}

bool is_held(const std::wstring& folder) {
  HeldFolders& held = held_folders();
  const std::lock_guard lock(held.mutex);
  return held.folders.contains(folder);
}

std::wstring render_base(const std::wstring& temp) { return temp + L"tavrel-render"; }

// Whether an entry is a folder of its own, not a link to one elsewhere.
bool plain_folder(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// A left-over render folder and its files; one that holds a folder or a link is not a render's
// and stays whole.
void remove_render_folder(const std::wstring& folder) {
  std::vector<std::wstring> files;
  WIN32_FIND_DATAW entry{};
  {
    const support::UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!find) return;
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        support::log_fmt("古い書き出しフォルダ {} はファイル以外を含むので残す", support::narrow(folder));
        return;
      }
      files.push_back(folder + L"\\" + name);
    } while (FindNextFileW(find.get(), &entry));
  }
  for (const std::wstring& file : files) {
    if (!DeleteFileW(file.c_str())) {
      support::log_fmt("古い書き出しフォルダのファイル {} を消せない: {}", support::narrow(file),
                       support::last_os_error());
      return;
    }
  }
  if (!RemoveDirectoryW(folder.c_str())) {
    support::log_fmt("古い書き出しフォルダ {} を消せない: {}", support::narrow(folder), support::last_os_error());
    return;
  }
  support::log_fmt("古い書き出しフォルダを消した: {}", support::narrow(folder));
}

// A fresh folder for this render; the error is the message for the user.
std::expected<std::wstring, std::string> make_render_folder() {
  auto temp = support::temp_folder();
  if (!temp)
    return std::unexpected(
        fmt::format("Could not create the temp folder:\n{} ({})", "tavrel-render", support::os_error(temp.error())));
  const std::wstring base = render_base(*temp);
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    const std::int64_t unix_100ns = support::system_time_100ns() - support::kUnixEpochAsFiletime;
    if (auto made = support::create_folders(base); !made) {
      return std::unexpected(fmt::format("Could not create the temp folder:\n{} ({})", support::narrow(base),
                                         support::os_error(made.error())));
    }
    const std::wstring folder = base + L"\\" + support::widen(render_folder_name(unix_100ns, attempt));
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
      hold_render_folder(folder);
      return folder;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) continue;
    return std::unexpected(
        fmt::format("Could not create the temp folder:\n{} ({})", support::narrow(folder), support::os_error(error)));
  }
  return std::unexpected("Could not pick a new temp folder name.");
}

std::string read_text_setting(const char* name) {
  std::vector<char> buffer(kTextBuffer, '\0');
  api::host().GetSetProjectInfo_String(nullptr, name, buffer.data(), false);
  const auto nul = std::find(buffer.begin(), buffer.end(), '\0');
  return std::string(buffer.begin(), nul);
}

void write_text_setting(const char* name, const std::string& value) {
  // REAPER may read more than the text: a zeroed buffer of the usual size at least.
  std::vector<char> buffer(std::max(kTextBuffer, value.size() + 1), '\0');
  std::memcpy(buffer.data(), value.data(), value.size());
  api::host().GetSetProjectInfo_String(nullptr, name, buffer.data(), true);
}

// The project's render settings and the item's edges and fades, put back when this goes out
// of scope, whatever happens in between; the undo block is closed with them.
class RenderScope {
 public:
  explicit RenderScope(const SimilarRequest& r) : r_(r) {
    const api::HostApi& host = api::host();
    for (std::size_t i = 0; i < kNumberSettings.size(); ++i) {
      numbers_[i] = host.GetSetProjectInfo(nullptr, kNumberSettings[i], 0, false);
    }
    for (std::size_t i = 0; i < kTextSettings.size(); ++i) texts_[i] = read_text_setting(kTextSettings[i]);
    for (std::size_t i = 0; i < kItemValues.size(); ++i) {
      item_[i] = host.GetMediaItemInfo_Value(r.item, kItemValues[i]);
    }
    host.Undo_BeginBlock2(nullptr);
  }
  RenderScope(const RenderScope&) = delete;
  RenderScope& operator=(const RenderScope&) = delete;

  ~RenderScope() {
    const api::HostApi& host = api::host();
    if (r_.cut) {
      for (std::size_t i = 0; i < kItemValues.size(); ++i)
        host.SetMediaItemInfo_Value(r_.item, kItemValues[i], item_[i]);
      host.SetMediaItemTakeInfo_Value(r_.take, "D_STARTOFFS", r_.start_offset);
    }
    for (std::size_t i = 0; i < kNumberSettings.size(); ++i) {
      host.GetSetProjectInfo(nullptr, kNumberSettings[i], numbers_[i], true);
    }
    try {
      for (std::size_t i = 0; i < kTextSettings.size(); ++i) write_text_setting(kTextSettings[i], texts_[i]);
    } catch (...) {
      support::log_line("書き出し設定の文字列を戻せない (メモリ不足)");
    }
    host.Undo_EndBlock2(nullptr, "Tavrel: render for similar search (item restored)", -1);
    host.UpdateArrange();
  }

 private:
  const SimilarRequest& r_;
  std::array<double, kNumberSettings.size()> numbers_{};
  std::array<std::string, kTextSettings.size()> texts_;
  std::array<double, kItemValues.size()> item_{};
};

void render(const SimilarRequest& r, const std::string& folder, const std::string& file_name) {
  const api::HostApi& host = api::host();
  const RenderScope scope(r);
  if (r.cut) {
    // Only the selected part sounds.
    host.SetMediaItemInfo_Value(r.item, "D_POSITION", r.from);
    host.SetMediaItemInfo_Value(r.item, "D_LENGTH", r.to - r.from);
    host.SetMediaItemTakeInfo_Value(r.take, "D_STARTOFFS", (r.from - r.position) * r.rate + r.start_offset);
  }
  write_text_setting("RENDER_FILE", folder);
  write_text_setting("RENDER_PATTERN", file_name);
  // REAPER's whole block for 24-bit WAV ("evaw", 24, 0, 1); a sink may ignore a shorter one.
  write_text_setting("RENDER_FORMAT", "ZXZhdxgAAQ==");
  write_text_setting("RENDER_FORMAT2", "");
  host.GetSetProjectInfo(nullptr, "RENDER_SETTINGS", 32, true);   // the selected media items
  host.GetSetProjectInfo(nullptr, "RENDER_BOUNDSFLAG", 4, true);  // each within its own bounds
  host.GetSetProjectInfo(nullptr, "RENDER_ADDTOPROJ", 0, true);
  host.GetSetProjectInfo(nullptr, "RENDER_TAILFLAG", 0, true);
  host.GetSetProjectInfo(nullptr, "RENDER_NORMALIZE", 0, true);  // no normalizing, limiting, trimming, padding
  host.GetSetProjectInfo(nullptr, "RENDER_DITHER", 0, true);
  host.Main_OnCommand(kRenderCommand, 0);  // returns once the render has finished
}

struct Listing {
  std::vector<std::wstring> results;
};

// The render's results; side files REAPER wrote beside it are deleted on the way.
std::expected<Listing, DWORD> list_results(const std::wstring& folder) {
  WIN32_FIND_DATAW entry{};
  const support::UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (!find) return std::unexpected(GetLastError());
  Listing listing;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    if (is_render_side_file(support::narrow(name))) {
      if (!DeleteFileW(path.c_str())) {
        support::log_fmt("書き出しの付属ファイル {} を消せない: {}", support::narrow(name), support::last_os_error());
      }
    } else {
      listing.results.push_back(path);
    }
  } while (FindNextFileW(find.get(), &entry));  // an error ends the listing with what was seen
  return listing;
}

std::string count_message(std::size_t count, const std::string& folder) {
  return fmt::format("Render produced {} file(s) in\n{}\nExpected exactly one. Check the project render format.", count,
                     folder);
}

}  // namespace

void render_job(const SimilarRequest& r) {
  if (!api::host_available()) return;
  if (!selection_unchanged(r)) {
    core::show_message_now("The selection changed while asking Tavrel. Run Find similar sounds again.");
    return;
  }
  auto made = make_render_folder();
  if (!made) {
    core::show_message_now(made.error());
    return;
  }
  const std::wstring folder = *made;
  const std::string folder_text = support::narrow(folder);

  const double file_from = (r.from - r.position) * r.rate + r.start_offset + r.section_offset;
  const double file_to = (r.to - r.position) * r.rate + r.start_offset + r.section_offset;
  render(r, folder_text, render_file_name(r.path, file_from, file_to));

  auto listing = list_results(folder);
  // From here only a worker handing the one file over owns the folder.
  if (!listing || listing->results.size() != 1) let_go_of_render_folder(folder);
  if (!listing) {
    core::show_message_now(
        fmt::format("Could not read the render folder:\n{} ({})", folder_text, support::os_error(listing.error())));
    return;
  }
  const std::vector<std::wstring>& results = listing->results;
  if (results.size() == 1) {
    const std::string rendered = support::narrow(results.front());
    support::log_fmt("find similar: rendered {}", rendered);
    // From here the folder belongs to the worker (and, once handed over, to Tavrel).
    if (!start_worker([launcher = r.launcher, rendered] { similar_after_render_job(launcher, rendered); })) {
      DeleteFileW(results.front().c_str());
      RemoveDirectoryW(folder.c_str());
      let_go_of_render_folder(folder);
    }
    return;
  }
  if (results.empty()) {
    if (!RemoveDirectoryW(folder.c_str())) {
      support::log_fmt("一時フォルダを消せない {}: {}", folder_text, support::last_os_error());
    }
  }
  // Two or more stay where they are for the user to look at.
  core::show_message_now(count_message(results.size(), folder_text));
}

void hold_render_folder(const std::wstring& folder) {
  HeldFolders& held = held_folders();
  const std::lock_guard lock(held.mutex);
  held.folders.insert(folder);
}

void let_go_of_render_folder(const std::wstring& folder) {
  HeldFolders& held = held_folders();
  const std::lock_guard lock(held.mutex);
  held.folders.erase(folder);
}

void remove_old_render_folders() {
  const auto temp = support::temp_folder();
  if (!temp) return;
  const std::wstring base = render_base(*temp);
  const std::int64_t now = (support::system_time_100ns() - support::kUnixEpochAsFiletime) / 10'000'000;
  const std::int64_t age = std::chrono::seconds(kRenderFolderAge).count();
  std::vector<std::wstring> old;
  WIN32_FIND_DATAW entry{};
  {
    const support::UniqueFind find(FindFirstFileW((base + L"\\*").c_str(), &entry));
    if (!find) return;  // no renders yet
    do {
      if (!plain_folder(entry)) continue;
      // Only names a render gives: any other folder is Tavrel's or the user's.
      const auto made = render_folder_seconds(support::narrow(entry.cFileName));
      if (made && now - *made > age) old.push_back(base + L"\\" + entry.cFileName);
    } while (FindNextFileW(find.get(), &entry));
  }
  for (const std::wstring& folder : old) {
    if (!is_held(folder)) remove_render_folder(folder);
  }
}

}  // namespace tavrel::library
