// reaper-sim.exe: loads an extension DLL into the stand-in host and runs REAPER's main loop.
//
//   reaper-sim.exe --dll PATH [--caller-version N] [--omit NAME]... [--no-getfunc]
//                  [--app-version TEXT] [--resource DIR] [--run-ms N] [--stop-event NAME]
//                  [--as-normal-user] [--linger-ms N] [--media-dir DIR] [--project FILE]...
//                  [--no-default-fades] [--loop-new-items] [--offline-missing] [--control DIR]
//                  [--render-side-files] [--render-stats] [--render-cancel] [--python-module FILE]
//   reaper-sim.exe --set-event NAME
//
// It runs until --run-ms has passed or the named event is signalled (whichever is given;
// with neither, it returns after one pass of the loop), then unloads the extension with the
// null-record call, as REAPER does at exit, and prints what the extension registered.
// --as-normal-user runs the host again with the linked, non-elevated token, as a REAPER
// started normally would run (every ordinary Wine process reads as elevated).
// --set-event signals a named event (the stop event of a running host) and exits.
// --linger-ms frees the library after the unload and runs the loop N ms longer, as REAPER
// does while it shuts down: whatever of the extension still runs must survive that.
// --media-dir is the media folder of the first project tab (and of unsaved tabs without one).
// --project opens a stand-in project file (see project_file.cpp) before the extension loads:
// the first into the first tab, each further one into a new tab; the first tab stays current.
// --no-default-fades gives new items no fades; --loop-new-items makes new items loop their
// source (B_LOOPSRC 1), as REAPER's "loop source" default may; --offline-missing makes a
// missing .wav an offline source of length 0 instead of NULL.
// --render-side-files makes every render also write "<file>.rpp" and "<file>.reapeaks" beside
// it, --render-stats a render_stats.html, --render-cancel no file at all (see render.h).
// --python-module is the module Python scripts import to reach the extension's functions.
//
// --control DIR lets a test or the demo act as the user in REAPER's window. It drops a file
// NAME.cmd (written elsewhere and renamed into DIR, so that it is never read half-written)
// holding one JSON command; the host takes the command files in name order on a 20 ms timer
// (which also runs inside modal loops), deletes each and answers in NAME.out (renamed into
// place the same way). The commands:
//   {"op":"drop","files":[paths],"track":N,"pos":S,"layout":"tracks"|"sequence","copy":bool,
//    "extra_items":N,"ask":bool,"undo":TEXT}
//       REAPER's own insert of files dropped onto the arrange view (drop.h): one item per
//       file on consecutive tracks from N or one after another on N, tracks appended as
//       needed, one undo point; "copy" = copy imported media into the media folder first;
//       "ask" = a modal question first, with the main window disabled until "answer".
//       Reply {"cancelled","error","inserted","sources"} once the insert is done.
//   {"op":"answer","ok":bool}  answers the open question (ok false cancels the drop);
//       reply {"answered": whether a question was open}. Only this command is taken while a
//       drop is asking.
//   {"op":"new_tab","file":F,"media_dir":DIR,"switch":bool}  opens a project tab, saved as the
//       stand-in project file F or unsaved without one; reply {"index"}.
//   {"op":"switch_tab","index":N}  makes tab N the current project.
//   {"op":"close_tab","index":N,"save":bool,"file":F}  closes tab N, first saving it to its own
//       project file ("save") or as F; the saved file stays on disk. Its objects die and it is
//       gone from every enumeration; closing the last tab leaves a new empty one. Reply
//       {"saved": the file written or null, "tabs": the count left}.
// The next ones act on the current project; items are numbered in project order (track by
// track, then by position), as GetMediaItem numbers them.
//   {"op":"time_selection","start":S,"end":E}  sets the time selection; reply {"start","end"}.
//   {"op":"view","start":S,"end":E,"top_track":N}  scrolls the arrange view there, N its first
//       visible track (each optional: only read); reply {"start","end","top_track"}.
//   {"op":"select_items","items":[N,...]}  selects exactly these items; reply {"selected"}.
//   {"op":"add_items","items":[...],"undo":TEXT}  inserts material as a user does, items in the
//       project file's form (project_file.cpp; tracks appended as far as needed), one undo
//       point; reply {"items": the project's item count}.
//   {"op":"add_markers","markers":[...],"undo":TEXT}  adds markers and regions as a user does
//       (the project file's marker form), one undo point; reply {"markers": how many there are}.
//   {"op":"edit_marker","index":N,"name":T,"position":P,"end":E,"color":C,"number":K,
//    "delete":true,"undo":TEXT}  edits marker or region N (its place in the list) as a user does
//       in REAPER's marker dialog or by dragging it (a region keeps its length when only its
//       position is given), one undo point; reply {"markers"}.
//   {"op":"select_markers","markers":[N,...]}  selects exactly these markers and regions (by
//       their place in the project's list, as GetRegionOrMarker counts), as REAPER 7's ruler
//       does; reply {"markers"}.
//   {"op":"tempo","bpm":B,"num":N,"denom":D,"grid":G,"swing_mode":M}  sets the tempo, the time
//       signature and the grid (each optional); reply {"bpm","grid"}.
//   {"op":"add_take","item":N,"take":{...},"active":bool,"undo":TEXT}  adds a take (the project
//       file's take form) to item N, active unless "active" is false, one undo point; reply
//       {"takes"}.
//   {"op":"delete_file","file":F} or {"op":"delete_file","item":N}  deletes a media file (F, or
//       the one item N's active take plays) behind REAPER's back: every source of it goes
//       offline and still names it; reply {"deleted","file","offline": sources}.
//   {"op":"state"}  every tab in the project file's form with its read-only extras; reply
//       {"current": tab index, "tabs": [...]}.
//   {"op":"script","name":NAME,"args":[...],"language":"lua"|"eel"|"python"}  calls a function
//       the extension exports to scripts, as a script in that language does (scripts.h; Lua when
//       not given; Python through the module --python-module names, NAME being its function);
//       arguments null, numbers, booleans, strings and {"item":N}, {"take":[N,T]}, {"track":N},
//       {"project":TAB}, {"pointer":0} (none) or {"pointer":1} (no object of REAPER's); reply
//       {"called","error","value","outputs"}, an object given back as {"pointer": whether not null}.
//   {"op":"action","name":ID}  runs the registered action with this command name (its idStr) as
//       the action list runs it (the command hooks first); reply {"ran": its command id}.
// A command that fails answers {"error": TEXT}.
//   {"op":"modal","ms":N}  a modal dialog open for N ms (the main window disabled, timers
//       going on), as a dialog of REAPER's or of another script; reply {"closed":true}.
//   {"op":"open_project","file":F,"ms":N}  loads the stand-in project file F into the current
//       tab behind the splash, shown for N ms first; reply {"opened": whether it loaded}.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "control.h"
#include "host.h"
#include "support/handles.h"
#include "support/win_text.h"

using tavrel::support::narrow;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: reaper-sim.exe --dll PATH [--caller-version N] [--omit NAME]... [--no-getfunc]\n"
               "                      [--app-version TEXT] [--resource DIR] [--run-ms N] [--stop-event NAME]\n"
               "                      [--as-normal-user] [--linger-ms N] [--media-dir DIR] [--project FILE]...\n"
               "                      [--no-default-fades] [--loop-new-items] [--offline-missing] [--control DIR]\n"
               "                      [--render-side-files] [--render-stats] [--render-cancel] [--python-module FILE]\n"
               "       reaper-sim.exe --set-event NAME\n");
  return 2;
}

int set_event(const wchar_t* name) {
  const tavrel::support::UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, name));
  return event && SetEvent(event.get()) ? 0 : 1;
}

// Starts this program again, without --as-normal-user, under the linked token, and waits.
int rerun_as_normal_user() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return 4;
  const tavrel::support::UniqueHandle own_token(own);
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  if (!GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size)) return 4;
  const tavrel::support::UniqueHandle token(linked.LinkedToken);
  std::wstring command = GetCommandLineW();
  const std::wstring flag = L" --as-normal-user";
  if (const auto at = command.find(flag); at != std::wstring::npos) command.erase(at, flag.size());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessAsUserW(token.get(), nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &pi)) {
    std::fprintf(stderr, "reaper-sim: cannot start as a normal user (error %lu)\n", GetLastError());
    return 4;
  }
  const tavrel::support::UniqueHandle process(pi.hProcess);
  const tavrel::support::UniqueHandle thread(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}

void print_summary(reaper_sim::Host& host) {
  std::printf("reaper-sim: Register calls:\n");
  for (const auto& call : host.register_calls()) std::printf("  %s -> %d\n", call.name.c_str(), call.result);
  for (const auto& box : host.message_boxes()) {
    std::printf("reaper-sim: message box [%s] type %d: %s\n", box.title.c_str(), box.type, box.text.c_str());
  }
  if (!host.console().empty()) std::printf("reaper-sim: console:\n%s", host.console().c_str());
  auto& model = host.model();
  for (ReaProject* project : model.projects()) {
    const auto state = model.state(project);
    std::size_t items = 0;
    for (const auto& track : state.tracks) items += track.items.size();
    std::printf("reaper-sim: project \"%s\": %zu tracks, %zu items, %zu undo points\n", state.file.c_str(),
                state.tracks.size(), items, state.undo_descriptions.size());
  }
  std::printf("reaper-sim: live sources: %d\n", model.live_sources());
  for (const auto& fault : model.faults()) std::printf("reaper-sim: fault: %s\n", fault.c_str());
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  reaper_sim::Options options;
  std::wstring dll;
  std::wstring stop_event;
  long run_ms = 0;
  long linger_ms = -1;
  std::vector<std::string> projects;
  std::wstring control;
  reaper_sim::RenderOptions render;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == L"--set-event" && has_value) return set_event(argv[i + 1]);
    if (arg == L"--as-normal-user") return rerun_as_normal_user();
    if (arg == L"--dll" && has_value) {
      dll = argv[++i];
    } else if (arg == L"--caller-version" && has_value) {
      options.caller_version = static_cast<int>(std::wcstol(argv[++i], nullptr, 0));
    } else if (arg == L"--omit" && has_value) {
      options.omit.insert(narrow(argv[++i]));
    } else if (arg == L"--no-getfunc") {
      options.provide_get_func = false;
    } else if (arg == L"--app-version" && has_value) {
      options.app_version = narrow(argv[++i]);
    } else if (arg == L"--resource" && has_value) {
      options.resource_path = narrow(argv[++i]);
    } else if (arg == L"--run-ms" && has_value) {
      run_ms = std::wcstol(argv[++i], nullptr, 10);
    } else if (arg == L"--linger-ms" && has_value) {
      linger_ms = std::wcstol(argv[++i], nullptr, 10);
    } else if (arg == L"--stop-event" && has_value) {
      stop_event = argv[++i];
    } else if (arg == L"--media-dir" && has_value) {
      options.model.media_dir = narrow(argv[++i]);
    } else if (arg == L"--project" && has_value) {
      projects.push_back(narrow(argv[++i]));
    } else if (arg == L"--no-default-fades") {
      options.model.default_fades = false;
    } else if (arg == L"--loop-new-items") {
      options.model.new_items_loop = true;
    } else if (arg == L"--offline-missing") {
      options.model.offline_missing = true;
    } else if (arg == L"--python-module" && has_value) {
      options.python_module = narrow(argv[++i]);
    } else if (arg == L"--control" && has_value) {
      control = argv[++i];
    } else if (arg == L"--render-side-files") {
      render.project_copy = render.peaks = true;
    } else if (arg == L"--render-stats") {
      render.stats = true;
    } else if (arg == L"--render-cancel") {
      render.cancelled = true;
    } else {
      return usage();
    }
  }
  if (dll.empty()) return usage();

  reaper_sim::Host host(std::move(options));
  host.renderer().options() = render;
  auto& model = host.model();
  const ReaProject* first_tab = model.current_project();
  for (std::size_t i = 0; i < projects.size(); ++i) {
    if (i > 0) model.add_project();
    if (!model.open_project_file(projects[i])) return 3;
  }
  model.set_current_project(const_cast<ReaProject*>(first_tab));
  if (host.open_library(dll)) {
    using BuildInfoFn = const char* (*)();
    const auto build_info = reinterpret_cast<BuildInfoFn>(
        reinterpret_cast<void*>(GetProcAddress(host.library(), "reaper_tavrel_build_info")));
    if (build_info != nullptr) std::printf("reaper-sim: build information: %s\n", build_info());
    std::fflush(stdout);
  }
  const int loaded = host.load_library(dll);
  if (loaded < 0) {
    std::fprintf(stderr, "reaper-sim: cannot load %s (error %lu)\n", narrow(dll).c_str(), GetLastError());
    return 3;
  }
  std::printf("reaper-sim: ReaperPluginEntry returned %d\n", loaded);
  std::fflush(stdout);

  std::optional<reaper_sim::ControlFolder> control_folder;
  if (!control.empty()) control_folder.emplace(host, control);

  if (!stop_event.empty()) {
    const tavrel::support::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, stop_event.c_str()));
    host.pump_until([&] { return event && WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0; },
                    std::chrono::hours(24));
  } else {
    host.pump_for(std::chrono::milliseconds(run_ms));
  }

  control_folder.reset();
  std::printf("reaper-sim: unloading, ReaperPluginEntry(null) returned %d\n", host.unload());
  print_summary(host);
  if (linger_ms >= 0) {
    host.free_library();
    std::printf("reaper-sim: library freed\n");
    std::fflush(stdout);
    host.pump_for(std::chrono::milliseconds(linger_ms));
  }
  return 0;
}
