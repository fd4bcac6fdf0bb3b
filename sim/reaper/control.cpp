#include "control.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "drop.h"
#include "host.h"
#include "support/win_text.h"

namespace reaper_sim {
namespace {

using nlohmann::json;
using tavrel::support::narrow;
using tavrel::support::widen;

ControlFolder* g_control = nullptr;

void CALLBACK control_timer(HWND, UINT, UINT_PTR, DWORD) {
  if (g_control != nullptr) g_control->poll();
}

std::optional<std::string> read_all(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char block[4096];
  DWORD got = 0;
  while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
  CloseHandle(file);
  return bytes;
}

// Written beside, then renamed: a reader never sees half a reply.
void write_reply(const std::wstring& path, const std::string& text) {
  const std::wstring temporary = path + L".part";
  const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The oldest command file (names sort in the order the client numbered them).
std::optional<std::wstring> next_command(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW((folder + L"\\*.cmd").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  do names.emplace_back(data.cFileName);
  while (FindNextFileW(find, &data));
  FindClose(find);
  if (names.empty()) return std::nullopt;
  return *std::min_element(names.begin(), names.end());
}

// A script's argument from its JSON form: null, numbers, booleans and strings as they are;
// {"item": i}, {"take": [i, t]}, {"track": i} and {"project": tab} for REAPER's objects of the
// current project, {"pointer": 0} for no object (EEL's 0) and {"pointer": 1} for something that
// is no object of REAPER's.
ScriptValue script_value(Model& model, const json& a) {
  if (a.is_null()) return {};
  if (a.is_boolean()) return a.get<bool>();
  if (a.is_number_integer()) return a.get<long long>();
  if (a.is_number()) return a.get<double>();
  if (a.is_string()) return a.get<std::string>();
  if (a.contains("item")) return ScriptPointer{model.GetMediaItem(nullptr, a["item"].get<int>())};
  if (a.contains("take")) {
    return ScriptPointer{model.GetTake(model.GetMediaItem(nullptr, a["take"][0].get<int>()), a["take"][1].get<int>())};
  }
  if (a.contains("track")) return ScriptPointer{model.GetTrack(nullptr, a["track"].get<int>())};
  if (a.contains("project")) return ScriptPointer{model.EnumProjects(a["project"].get<int>(), nullptr, 0)};
  if (a.contains("pointer")) {
    static int not_an_object = 0;
    return ScriptPointer{a["pointer"].get<int>() == 0 ? nullptr : &not_an_object};
  }
  throw std::runtime_error("not a script argument: " + a.dump());
}

json script_json(const ScriptValue& v) {
  return std::visit(
      [](const auto& x) -> json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, ScriptPointer>) {
          return {{"pointer", x.value != nullptr}};
        } else {
          return x;
        }
      },
      v);
}

}  // namespace

ControlFolder::ControlFolder(Host& host, std::wstring folder) : host_(host), folder_(std::move(folder)) {
  CreateDirectoryW(folder_.c_str(), nullptr);
  g_control = this;
  timer_ = SetTimer(nullptr, 0, 20, &control_timer);
}

ControlFolder::~ControlFolder() {
  if (timer_ != 0) KillTimer(nullptr, timer_);
  g_control = nullptr;
}

void ControlFolder::poll() {
  const std::optional<std::wstring> name = next_command(folder_);
  if (!name) return;
  const std::wstring path = folder_ + L"\\" + *name;
  const std::optional<std::string> text = read_all(path);
  if (!text) return;
  const json command = json::parse(*text, nullptr, false);
  const bool answer = command.is_object() && command.value("op", "") == "answer";
  // Inside a running command (a drop asking its question) only the answer gets through.
  if (running_ && !answer) return;
  DeleteFileW(path.c_str());
  if (!answer) running_ = true;
  std::string reply;
  try {
    reply = run(*text);
  } catch (const std::exception& e) {
    reply = json({{"error", e.what()}}).dump();
  }
  if (!answer) running_ = false;
  write_reply(path.substr(0, path.size() - 4) + L".out", reply);
}

std::string ControlFolder::run(const std::string& text) {
  const json command = json::parse(text);
  const std::string op = command.at("op").get<std::string>();
  Model& model = host_.model();
  if (op == "drop") {
    DropRequest request;
    for (const json& file : command.at("files")) request.files.push_back(file.get<std::string>());
    request.track = command.value("track", 0);
    request.position = command.value("pos", 0.0);
    request.layout = command.value("layout", "tracks") == "sequence" ? DropLayout::Sequence : DropLayout::Tracks;
    request.copy_to_media = command.value("copy", false);
    request.extra_items = command.value("extra_items", 0);
    request.undo_description = command.value("undo", request.undo_description);
    if (command.value("ask", false)) {
      question_open_ = true;
      answer_.reset();
      request.question = [this]() { return answer_; };
    }
    const DropResult result = drop_files(host_, request);
    question_open_ = false;
    return json({{"inserted", result.inserted},
                 {"cancelled", result.cancelled},
                 {"sources", result.sources},
                 {"error", result.error}})
        .dump();
  }
  if (op == "answer") {
    const bool open = question_open_;
    if (open) answer_ = command.value("ok", true);
    return json({{"answered", open}}).dump();
  }
  if (op == "modal") {
    host_.modal_for(std::chrono::milliseconds(command.value("ms", 0)));
    return json({{"closed", true}}).dump();
  }
  if (op == "open_project") {
    bool opened = false;
    const std::string file = command.at("file").get<std::string>();
    host_.load_project([&] { opened = model.open_project_file(file); },
                       std::chrono::milliseconds(command.value("ms", 0)));
    return json({{"opened", opened}}).dump();
  }
  if (op == "new_tab") {
    ReaProject* current = model.current_project();
    ReaProject* tab = model.add_project();
    if (command.contains("file") && !model.open_project_file(command["file"].get<std::string>())) {
      model.close_project(tab);
      model.set_current_project(current);
      return json({{"error", "cannot open " + command["file"].get<std::string>()}}).dump();
    }
    if (command.contains("media_dir")) model.set_record_path(tab, command["media_dir"].get<std::string>());
    if (!command.value("switch", false)) model.set_current_project(current);
    const auto tabs = model.projects();
    return json({{"index", std::find(tabs.begin(), tabs.end(), tab) - tabs.begin()}}).dump();
  }
  if (op == "time_selection") {
    double start = command.at("start").get<double>(), end = command.at("end").get<double>();
    model.GetSet_LoopTimeRange2(nullptr, true, false, &start, &end, false);
    return json({{"start", start}, {"end", end}}).dump();
  }
  if (op == "view") {
    double start = 0, end = 0;
    if (command.contains("start")) {
      start = command.at("start").get<double>();
      end = command.at("end").get<double>();
      model.GetSet_ArrangeView2(nullptr, true, 0, 0, &start, &end);
    }
    if (command.contains("top_track")) model.scroll_to_track(command.at("top_track").get<int>());
    model.GetSet_ArrangeView2(nullptr, false, 0, 0, &start, &end);
    return json({{"start", start}, {"end", end}, {"top_track", model.state().view_top_track}}).dump();
  }
  if (op == "select_items") {
    const int count = model.CountMediaItems(nullptr);
    std::vector<MediaItem*> chosen;
    for (const json& index : command.at("items")) {
      const int i = index.get<int>();
      if (i < 0 || i >= count) return json({{"error", "no item " + std::to_string(i)}}).dump();
      chosen.push_back(model.GetMediaItem(nullptr, i));
    }
    model.SelectAllMediaItems(nullptr, false);
    for (MediaItem* item : chosen) model.SetMediaItemSelected(item, true);
    return json({{"selected", model.CountSelectedMediaItems(nullptr)}}).dump();
  }
  if (op == "add_items") {
    const std::string error =
        model.insert_items(command.at("items").dump(), command.value("undo", std::string("Insert media items")));
    if (!error.empty()) return json({{"error", error}}).dump();
    return json({{"items", model.CountMediaItems(nullptr)}}).dump();
  }
  if (op == "add_markers") {
    const std::string error = model.add_markers(command.at("markers").dump(),
                                                command.value("undo", std::string("Insert markers")));
    if (!error.empty()) return json({{"error", error}}).dump();
    return json({{"markers", model.GetNumRegionsOrMarkers(nullptr)}}).dump();
  }
  if (op == "edit_marker") {  // a user's edit of one marker or region, by its place in the list
    const std::string error = model.edit_marker(command.at("index").get<int>(), command.dump(),
                                                command.value("undo", std::string("Edit marker")));
    if (!error.empty()) return json({{"error", error}}).dump();
    return json({{"markers", model.GetNumRegionsOrMarkers(nullptr)}}).dump();
  }
  if (op == "select_markers") {
    const std::string error = model.select_markers(command.at("markers").get<std::vector<int>>());
    if (!error.empty()) return json({{"error", error}}).dump();
    return json({{"markers", model.GetNumRegionsOrMarkers(nullptr)}}).dump();
  }
  if (op == "tempo") {
    TempoGrid grid = model.state().grid;
    grid.bpm = command.value("bpm", grid.bpm);
    grid.num = command.value("num", grid.num);
    grid.denom = command.value("denom", grid.denom);
    grid.division = command.value("grid", grid.division);
    grid.swing_mode = command.value("swing_mode", grid.swing_mode);
    if (!(grid.bpm > 0) || grid.num < 1 || grid.denom < 1 || !(grid.division > 0)) {
      return json({{"error", "not a tempo, time signature and grid"}}).dump();
    }
    model.set_grid(grid);
    return json({{"bpm", grid.bpm}, {"grid", grid.division}}).dump();
  }
  if (op == "add_take") {
    const int index = command.at("item").get<int>();
    MediaItem* item =
        index >= 0 && index < model.CountMediaItems(nullptr) ? model.GetMediaItem(nullptr, index) : nullptr;
    if (item == nullptr) return json({{"error", "no item " + std::to_string(index)}}).dump();
    const std::string error = model.add_take(item, command.at("take").dump(), command.value("active", true),
                                             command.value("undo", std::string("Add take to item")));
    if (!error.empty()) return json({{"error", error}}).dump();
    return json({{"takes", model.CountTakes(item)}}).dump();
  }
  if (op == "delete_file") {
    std::string file;
    if (command.contains("item")) {  // the file the item's active take plays
      const int index = command["item"].get<int>();
      MediaItem* item =
          index >= 0 && index < model.CountMediaItems(nullptr) ? model.GetMediaItem(nullptr, index) : nullptr;
      PCM_source* source = item != nullptr && model.GetActiveTake(item) != nullptr
                               ? model.GetMediaItemTake_Source(model.GetActiveTake(item))
                               : nullptr;
      while (source != nullptr && model.GetMediaSourceParent(source) != nullptr) {
        source = model.GetMediaSourceParent(source);
      }
      char name[4096] = {};
      if (source != nullptr) model.GetMediaSourceFileName(source, name, sizeof name);
      file = name;
      if (file.empty()) return json({{"error", "item " + std::to_string(index) + " plays no file"}}).dump();
    } else {
      file = command.at("file").get<std::string>();
    }
    const bool deleted = DeleteFileW(widen(file).c_str()) != 0;
    return json({{"deleted", deleted}, {"file", file}, {"offline", model.media_went_missing(file)}}).dump();
  }
  if (op == "state") {
    const auto tabs = model.projects();
    json out = {{"current", std::find(tabs.begin(), tabs.end(), model.current_project()) - tabs.begin()},
                {"tabs", json::array()}};
    for (ReaProject* tab : tabs) out["tabs"].push_back(json::parse(model.project_file_text(tab)));
    return out.dump();
  }
  if (op == "script") {
    std::vector<ScriptValue> args;
    for (const json& a : command.value("args", json::array())) args.push_back(script_value(model, a));
    const std::string language = command.value("language", "lua");
    if (language != "lua" && language != "eel" && language != "python") {
      return json({{"error", "no script language " + language}}).dump();
    }
    const ScriptResult result =
        host_.call_script(command.at("name").get<std::string>(), args, 4096,
                          language == "lua" ? ScriptLanguage::Lua
                                            : (language == "eel" ? ScriptLanguage::Eel : ScriptLanguage::Python));
    json outputs = json::array();
    for (const ScriptValue& v : result.outputs) outputs.push_back(script_json(v));
    return json({{"called", result.called},
                 {"error", result.error},
                 {"value", script_json(result.value)},
                 {"outputs", outputs}})
        .dump();
  }
  if (op == "action") {  // a registered action run from REAPER's action list, by its command name
    const ActionInfo* action = host_.action(command.at("name").get<std::string>());
    if (action == nullptr) return json({{"error", "no action " + command["name"].get<std::string>()}}).dump();
    host_.run_command(action->id, 0);
    return json({{"ran", action->id}}).dump();
  }
  if (op == "close_tab") {
    const auto tabs = model.projects();
    const auto index = command.at("index").get<std::size_t>();
    if (index >= tabs.size()) return json({{"error", "no tab " + std::to_string(index)}}).dump();
    ReaProject* tab = tabs[index];
    json saved = nullptr;
    std::string file = command.value("file", std::string());
    if (file.empty() && command.value("save", false)) file = model.state(tab).file;
    if (command.contains("file") || command.value("save", false)) {
      if (file.empty()) return json({{"error", "tab " + std::to_string(index) + " has no project file"}}).dump();
      if (!model.save_project_file(tab, file)) return json({{"error", "cannot save " + file}}).dump();
      saved = file;
    }
    model.close_project(tab);
    return json({{"saved", saved}, {"tabs", model.projects().size()}}).dump();
  }
  if (op == "switch_tab") {
    const auto tabs = model.projects();
    const auto index = command.at("index").get<std::size_t>();
    if (index >= tabs.size()) return json({{"error", "no tab " + std::to_string(index)}}).dump();
    model.set_current_project(tabs[index]);
    return json({{"index", index}}).dump();
  }
  return json({{"error", "unknown op " + op}}).dump();
}

}  // namespace reaper_sim
