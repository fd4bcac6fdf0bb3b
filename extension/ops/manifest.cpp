// "manifest": the current project's library sounds as rows, and the action that writes them
// beside the saved project as "<project name>-sounds.csv".
#include <windows.h>

#include "api/host_api.h"
#include "api/host_text.h"
#include "core/main_queue.h"
#include "library/lookup_jobs.h"
#include "ops/dispatch.h"
#include "ops/sound_ops.h"
#include "protocol/answer.h"
#include "support/files.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/win_text.h"
#include "usage/project_sounds.h"

namespace tavrel::ops {
namespace {

// The result of one visit to the main thread; the JSON answer and the CSV text are both made from
// it without asking the host again.
struct Manifest {
  std::string project_file;  // "" while unsaved
  std::vector<usage::SoundRow> rows;
};

// Calls the host, so it needs the main thread: run_manifest queues it there, while the action
// calls it directly. Path and rows are read in the same visit.
Manifest read_manifest() {
  Manifest manifest{api::current_project_file(), {}};
  for (usage::ProjectSound& sound : usage::project_sounds(nullptr)) manifest.rows.push_back(std::move(sound.row));
  return manifest;
}

// Worker thread: written whole beside, then renamed over any earlier manifest.
void write_manifest_file(const std::string& path, const std::string& text, std::size_t rows) {
  // Same folder as the target (song-sounds.csv gets song-sounds.csv.tmp), so the rename stays on
  // one volume.
  const std::wstring target = support::widen(path);
  const std::wstring temp = target + L".tmp";
  if (auto written = support::replace_through(temp, target, text); !written) {
    // Removes what a failed attempt may have left. The error is already held in written, so this
    // call cannot overwrite it.
    DeleteFileW(temp.c_str());
    const std::string reason = support::os_error(written.error());
    support::log_fmt("素材リスト: {} に書けない: {}", path, reason);
    core::show_message("The sound manifest could not be written to " + path + ": " + reason);
    return;
  }
  support::log_fmt("素材リスト: {} に {} 件を書いた", path, rows);
  core::show_console("Tavrel: sound manifest written to " + path + " (" + std::to_string(rows) +
                     (rows == 1 ? " sound)\n" : " sounds)\n"));
}

}  // namespace

// Only the reading runs on the main thread; the JSON is built after the reply. An unsaved project
// is no error here: its path is answered as "".
std::string run_manifest() {
  if (!api::host_available()) return protocol::error_answer(protocol::ErrorCode::HostError, api::too_old_message());
  auto reply = core::run_on_main<Manifest>(&read_manifest);
  if (reply.kind != core::ReplyKind::Done) return reply_error_answer(reply.kind, reply.failure);
  nlohmann::json rows = nlohmann::json::array();
  for (const usage::SoundRow& row : reply.value->rows) rows.push_back(usage::row_json(row));
  return protocol::write_answer(
      {{"ok", true}, {"result", {{"path", reply.value->project_file}, {"rows", std::move(rows)}}}});
}

void write_manifest_action() {
  Manifest manifest = read_manifest();
  const std::string path = usage::manifest_path(manifest.project_file);
  // Unlike the request, the action needs a saved project, since the file's place is derived from
  // the project's.
  if (path.empty()) {
    core::show_message_now("Save the project first: the sound manifest is written beside the project file.");
    return;
  }
  // Counted here because the worker gets only the finished text, the path and this number; the CSV
  // is built during the capture, before the worker starts.
  const std::size_t rows = manifest.rows.size();
  // The disk may be slow or remote: REAPER does not wait for it.
  library::start_worker([path, text = usage::manifest_csv(manifest.rows), rows] {
    write_manifest_file(path, text, rows);
  });
}

}  // namespace tavrel::ops
