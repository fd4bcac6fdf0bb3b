/*
 * Plays the part of a file drop on the arrange view. drop_files asks its question first, then
 * settles which path each item will play, copying into the media folder if wanted, and only then
 * inserts the items inside one undo block. Cancelling or a failed copy therefore returns before
 * the project is changed. A file that cannot be opened is skipped during the insert, and the
 * result carries the error next to the items that did go in.
 */
#include "drop.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "host.h"
#include "support/win_text.h"

namespace reaper_sim {
namespace {

using tavrel::support::narrow;
using tavrel::support::widen;

// Changes only A to Z. Other letters keep their UTF-8 bytes, so Ä and ä stay different.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  // Asks the file system, which also sees through links but fails when a folder does not exist.
  // The comparison by name is the fallback, without regard to ASCII case.
  if (std::filesystem::equivalent(a, b, ec)) return true;
  return lower(narrow(a.lexically_normal().wstring())) == lower(narrow(b.lexically_normal().wstring()));
}

// The file REAPER's item refers to: the file itself when it already lies in the media folder,
// else a fresh copy there.
std::optional<std::string> copy_into_media(const std::string& file, const std::string& media) {
  const std::filesystem::path source(widen(file));
  const std::filesystem::path folder(widen(media));
  if (same_folder(source.parent_path(), folder)) return file;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::wstring stem = source.stem().wstring();
  const std::wstring extension = source.extension().wstring();
  for (int n = 0; n < 1000; ++n) {
    wchar_t suffix[16] = L"";
    // With kick.wav and kick-001.wav taken, n reaches 2 and the copy becomes kick-002.wav. The
    // search gives up after -999.
    if (n > 0) swprintf(suffix, 16, L"-%03d", n);
    const std::filesystem::path target = folder / (stem + suffix + extension);
    // Create-new, then the bytes: written anew (not CopyFileW, which keeps the write time).
    const HANDLE out =
        CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
      // CREATE_NEW tests and creates in one step, so an existing file is not overwritten. Only a
      // taken name leads to the next number; other errors end the copy.
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return std::nullopt;
    }
    std::ifstream in(source, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD written = 0;
    const BOOL ok = in.good() || in.eof()
                        ? WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
                        : FALSE;
    CloseHandle(out);
    if (!ok || written != bytes.size()) {
      // Takes away the incomplete copy, which would otherwise stay in the media folder and occupy
      // the name.
      DeleteFileW(target.c_str());
      return std::nullopt;
    }
    return narrow(target.wstring());
  }
  return std::nullopt;
}

// The modal question: the main window is disabled and a nested loop runs until it is answered.
bool ask(Host& host, const std::function<std::optional<bool>()>& question) {
  std::optional<bool> answer;
  host.modal_loop([&] {
    answer = question();
    return answer.has_value();
  });
  // A loop that ends without an answer counts as a cancel.
  return answer.value_or(false);
}

}  // namespace

DropResult drop_files(Host& host, const DropRequest& request) {
  DropResult result;
  if (request.question && !ask(host, request.question)) {
    result.cancelled = true;
    return result;
  }
  Model& model = host.model();
  // Read after the question, since the current project may have changed while the modal loop ran.
  ReaProject* project = model.current_project();
  std::string media(4096, '\0');
  model.GetProjectPathEx(project, media.data(), static_cast<int>(media.size()));
  media.resize(media.find('\0'));

  // The files as the items will play them, the last one again for every extra item.
  std::vector<std::string> files;
  for (const std::string& file : request.files) {
    std::optional<std::string> used = file;
    // Without a media folder there is nowhere to copy to, so the file is used where it lies.
    if (request.copy_to_media && !media.empty()) used = copy_into_media(file, media);
    if (!used) {
      result.error = "cannot copy " + file;
      return result;
    }
    files.push_back(*used);
  }
  // One file with extra_items 2 gives three entries with the same path.
  for (int i = 0; i < request.extra_items && !files.empty(); ++i) files.push_back(files.back());

  model.Undo_BeginBlock2(project);
  model.SelectAllMediaItems(project, false);
  double position = request.position;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // With track 1 and three files, Tracks gives 1, 2 and 3, while Sequence keeps 1. Missing
    // tracks are appended up to that index.
    const int track_index = request.track + (request.layout == DropLayout::Tracks ? static_cast<int>(i) : 0);
    while (model.CountTracks(project) <= track_index) model.InsertTrackAtIndex(model.CountTracks(project), true);
    PCM_source* source = model.PCM_Source_CreateFromFile(files[i].c_str());
    if (source == nullptr) {
      result.error = "cannot open " + files[i];
      // Goes on instead of returning, so the undo block is still closed below. With several bad
      // files the error names the last one.
      continue;
    }
    const double length = model.GetMediaSourceLength(source, nullptr);
    MediaItem* item = model.AddMediaItemToTrack(model.GetTrack(project, track_index));
    MediaItem_Take* take = model.AddTakeToMediaItem(item);
    // Fetched before the swap and destroyed after it, when the take no longer uses it.
    PCM_source* placeholder = model.GetMediaItemTake_Source(take);
    model.SetMediaItemTake_Source(take, source);
    model.PCM_Source_Destroy(placeholder);
    model.SetMediaItemInfo_Value(item, "D_POSITION", position);
    model.SetMediaItemInfo_Value(item, "D_LENGTH", length);
    model.SetMediaItemSelected(item, true);
    // The next item starts where this one ends: from 10 with lengths 2 and 3, the items start at
    // 10 and 12.
    if (request.layout == DropLayout::Sequence) position += length;
    result.sources.push_back(files[i]);
    ++result.inserted;
  }
  model.Undo_EndBlock2(project, request.undo_description.c_str(), -1);
  model.UpdateArrange();
  return result;
}

}  // namespace reaper_sim
