#include "library/lookup_jobs.h"

#include <fmt/format.h>
#include <windows.h>

#include "core/main_queue.h"
#include "core/state.h"
#include "library/launcher_run.h"
#include "library/launcher_setting.h"
#include "library/render_job.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/threads.h"
#include "support/win_text.h"

namespace tavrel::library {

bool start_worker(std::move_only_function<void()> body, std::string first_log_line) {
  // On a worker that outlives the action: REAPER's main thread only hands the job over.
  const auto started = support::run_on_worker(L"", [body = std::move(body), line = first_log_line]() mutable {
    if (!line.empty()) support::log_line(line);
    body();
  });
  if (started) return true;
  // The lambda took a copy of the line, not the line itself, so it is still here to write when the
  // body never ran.
  if (!first_log_line.empty()) support::log_line(first_log_line);
  core::show_message_now(fmt::format("Tavrel could not be asked: no worker thread could be started ({}).",
                                     support::os_error(started.error())));
  return false;
}

void show_sound_job(const std::string& launcher, const std::string& path) {
  const LauncherResult result = run_launcher(launcher, {"show", "sound", path});
  if (auto message = show_sound_message(result)) core::show_message(std::move(*message));
}

bool show_sound(const std::string& path) {
  std::optional<std::string> launcher = find_launcher();
  if (!launcher) return false;  // the user has been told
  // The log line is written on the worker: the main thread only queues the job.
  return start_worker([launcher = std::move(*launcher), path] { show_sound_job(launcher, path); },
                      "show sound: " + path);
}

void find_similar_job(const SimilarRequest& request) {
  const LauncherResult probe = run_launcher(request.launcher, {"probe", "files", request.path});
  ProbeStep step = after_probe(probe, request.trimmed, request.processed);
  switch (step.kind) {
    case ProbeStep::Kind::Message:
      core::show_message(std::move(step.message));
      return;
    case ProbeStep::Kind::ShowSimilar: {
      const LauncherResult shown = run_launcher(request.launcher, {"show", "similar", request.path});
      // An empty exit_code also compares unequal to 0, so a launcher that did not start or ran out
      // of time is reported just like one that ended with code 3.
      if (shown.exit_code != 0) core::show_message(launcher_message(shown));
      return;
    }
    case ProbeStep::Kind::Render:
      if (core::shutting_down()) {
        support::log_line("終了中のため書き出しを始めない");
        return;
      }
      // Captured by value: this worker's request may be gone by the time the main thread gets to
      // the job.
      core::post_to_main([request] { render_job(request); });
      return;
  }
}

void similar_after_render_job(const std::string& launcher, const std::string& rendered) {
  const LauncherResult result =
      run_launcher(launcher, {"show", "similar", rendered, "--delete-source", "--delete-source-dir"});
  const std::wstring file = support::widen(rendered);
  const std::size_t slash = file.find_last_of(L"\\/");
  // The hand-over has ended, either way: the folder is Tavrel's, or gone below.
  if (slash != std::wstring::npos) let_go_of_render_folder(file.substr(0, slash));
  if (result.exit_code == 0) {
    // Tavrel owns the file and its folder from here.
    if (auto text = render_warnings_text(rendered, result)) {
      support::log_line(*text);
      if (!core::shutting_down()) core::show_console(std::move(*text));
    }
    return;
  }
  core::show_message(launcher_message(result));
  if (!DeleteFileW(file.c_str()))
    support::log_fmt("書き出したファイルを消せない {}: {}", rendered, support::last_os_error());
  if (slash == std::wstring::npos) return;
  const std::wstring folder = file.substr(0, slash);
  // Only an empty folder goes; one that still holds something stays as it is.
  if (!RemoveDirectoryW(folder.c_str())) {
    if (const DWORD error = GetLastError(); error != ERROR_DIR_NOT_EMPTY) {
      support::log_fmt("一時フォルダを消せない {}: {}", support::narrow(folder), support::os_error(error));
    }
  }
}

}  // namespace tavrel::library
