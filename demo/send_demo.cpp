// send_demo.exe: plays Tavrel sending sounds to the stand-in REAPER, for ./run demo. It writes a
// few WAV files, sends them over the pipe as Tavrel would (a sequence, a sound cut into pieces,
// a stacked send, a bad path), reads the project back with "test_state", prints it as a table
// and draws it as an SVG timeline. With --drag it then plays a whole drag-and-drop: arm, poll the
// copies, the user's drop into REAPER (through the stand-in's control folder), the replacing send.
//
// With --library it then selects an item and runs the two actions, "Show in library" and
// "Find similar sounds" (once plain, once cut by a time selection so that the item is rendered),
// and shows what the stand-in Tavrel received (its record file) and the Extensions menu.
//
// With --audition it last plays, in a project tab of its own, the optional additions: a send
// with notes, fades, gain and pitch, a variation swapped in with "replace_source", a bed looped
// over the time selection, drawn with fades and clipped labels.
//
//   send_demo.exe --pipe NAME --sounds DIR --svg FILE [--drag CONTROL_DIR DRAG_SVG]
//                 [--library TAVREL_CLI RECORD_FILE] [--audition CONTROL_DIR AUDITION_SVG]
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "demo_io.h"
#include "wav.h"

namespace {

using demo::act;
using demo::ask;
using demo::escape_xml;
using demo::narrow;
using demo::project_file;
using nlohmann::json;

void show_send(const std::string& pipe, const std::string& what, const json& payload) {
  std::printf("\n-- %s\nTavrel  > %s\n", what.c_str(), json({{"v", 1}, {"op", "send"}, {"payload", payload}}).dump().c_str());
  const json answer = ask(pipe, {{"v", 1}, {"op", "send"}, {"payload", payload}});
  std::printf("REAPER  < %s\n", answer.dump().c_str());
}

// A clip path for a box, so that its labels never run past it into the next one.
std::string clip_path(int id, double x, double y, double w, double h) {
  return fmt::format("<clipPath id=\"c{}\"><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"4\"/></clipPath>\n", id, x, y,
                     w, h);
}

void write_svg(const json& state, const std::string& path) {
  constexpr double kPxPerSecond = 60;
  constexpr int kLane = 46;
  constexpr int kTop = 30;
  constexpr int kLeft = 70;
  const int tracks = state.value("tracks", 0);
  double end = state["cursor"].is_number() ? state["cursor"].get<double>() : 0;
  for (const json& item : state["items"]) end = std::max(end, item["pos"].get<double>() + item["len"].get<double>());
  const int width = kLeft + static_cast<int>((end + 1) * kPxPerSecond) + 20;
  const int height = kTop + tracks * kLane + 30;
  std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" font-family=\"sans-serif\" "
      "font-size=\"11\">\n<rect width=\"100%\" height=\"100%\" fill=\"#1e1f24\"/>\n",
      width, height);
  for (int s = 0; s <= static_cast<int>(end) + 1; ++s) {
    const double x = kLeft + s * kPxPerSecond;
    svg += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"#33353d\"/>"
                       "<text x=\"{3}\" y=\"{4}\" fill=\"#8a8d99\">{5} s</text>\n",
                       x, kTop - 4, kTop + tracks * kLane, x + 2, kTop - 8, s);
  }
  for (int t = 0; t < tracks; ++t) {
    const int y = kTop + t * kLane;
    svg += fmt::format("<rect x=\"0\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\"/>"
                       "<text x=\"8\" y=\"{}\" fill=\"#c8cad2\">Track {}</text>\n",
                       y, width, kLane, t % 2 == 0 ? "#25262c" : "#2a2b32", y + 27, t + 1);
  }
  int clip = 0;
  for (const json& item : state["items"]) {
    const double x = kLeft + item["pos"].get<double>() * kPxPerSecond;
    const double w = std::max(2.0, item["len"].get<double>() * kPxPerSecond);
    const int y = kTop + item["track"].get<int>() * kLane + 5;
    const std::string label = item.value("name", std::string()) +
                              (item.value("take_ext_id", std::string()).empty() ? "" : " #" + item["take_ext_id"].get<std::string>());
    svg += clip_path(++clip, x, y, w, kLane - 10);
    svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"4\" fill=\"#3d7bd9\" "
                       "fill-opacity=\"0.85\" stroke=\"#9cc2ff\"/>"
                       "<g clip-path=\"url(#c{})\"><text x=\"{}\" y=\"{}\" fill=\"#ffffff\">{}</text></g>\n",
                       x, y, w, kLane - 10, clip, x + 4, y + 15, escape_xml(label));
  }
  if (state["cursor"].is_number()) {
    const double x = kLeft + state["cursor"].get<double>() * kPxPerSecond;
    svg += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"#ff5050\" stroke-width=\"2\"/>\n", x,
                       kTop - 4, kTop + tracks * kLane + 4);
  }
  svg += "</svg>\n";
  std::ofstream(std::filesystem::path(path), std::ios::binary) << svg;
}

void print_table(const json& state) {
  std::printf("  %-6s %-9s %-9s %-9s %-10s %-6s %s\n", "track", "position", "length", "offset", "take name", "id",
              "source");
  for (const json& item : state["items"]) {
    std::printf("  %-6d %-9.3f %-9.3f %-9.3f %-10s %-6s %s\n", item["track"].get<int>() + 1, item["pos"].get<double>(),
                item["len"].get<double>(), item.value("startoffs", 0.0), item.value("name", std::string()).c_str(),
                item.value("take_ext_id", std::string()).c_str(), item.value("source", std::string()).c_str());
  }
}

void play_drag(const std::string& pipe, const std::string& sounds, const std::string& control, const std::string& svg) {
  const std::string a = sounds + "\\impact A.wav";
  const std::string b = sounds + "\\impact B.wav";
  tavrel::wav::write_test_wav(std::filesystem::path(a), 1.2);
  tavrel::wav::write_test_wav(std::filesystem::path(b), 0.9);
  const json items = {{{"path", a}, {"name", "Impact A"}, {"id", "i1"}, {"rate", 1.5}},
                      {{"path", b}, {"name", "Impact B"}, {"id", "i2"}}};

  std::printf("\n-- a drag from Tavrel's window: first Tavrel arms it\n");
  const json armed = ask(pipe, {{"v", 1}, {"op", "drop_arm"}, {"arm", "demo-drag"}, {"items", items}});
  std::printf("Tavrel  > drop_arm (2 sounds)\nREAPER  < %s\n", armed.dump().c_str());
  json copies;
  for (int i = 0; i < 500; ++i) {
    copies = ask(pipe, {{"v", 1}, {"op", "drop_copies"}, {"arm", "demo-drag"}});
    if (copies["result"].value("done", false)) break;
    Sleep(20);
  }
  std::printf("Tavrel  > drop_copies (polled until done)\nREAPER  < %s\n", copies.dump().c_str());

  std::vector<std::string> offered;
  for (const json& copy : copies["result"]["copies"]) offered.push_back(copy.is_string() ? copy.get<std::string>() : "");
  std::printf("\n-- the user drops the two copies on track 2 at 6 s; REAPER inserts them itself, copying them\n"
              "   into its media folder first (its copy-on-import preference)\n");
  const std::string inserted =
      act(control, 1, {{"op", "drop"}, {"files", offered}, {"track", 1}, {"pos", 6.0}, {"layout", "tracks"}, {"copy", true}});
  std::printf("REAPER's own insert: %s\n\n", inserted.c_str());
  print_table(ask(pipe, {{"v", 1}, {"op", "test_state"}})["result"]);

  json files = json::array();
  for (const std::string& copy : offered) files.push_back(copy.substr(copy.find_last_of("\\/") + 1));
  std::printf("\n-- right after the drop Tavrel sends the same sounds with \"replace_drop\"\n");
  const json answer = ask(pipe, {{"v", 1},
                                 {"op", "send"},
                                 {"payload", {{"ticket", "drag"}, {"items", items},
                                              {"options", {{"replace_drop", {{"arm", "demo-drag"}, {"files", files}}}}}}}});
  std::printf("REAPER  < %s\n\nThe project afterwards:\n\n", answer.dump().c_str());
  const json state = ask(pipe, {{"v", 1}, {"op", "test_state"}})["result"];
  print_table(state);
  std::printf("\n(undo: \"%s\")\n", state["undo_next"].is_string() ? state["undo_next"].get<std::string>().c_str() : "");
  write_svg(state, svg);
}

std::vector<json> recorded(const std::string& file) {
  std::vector<json> lines;
  std::ifstream in(std::filesystem::path(file), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    json value = json::parse(line, nullptr, false);
    if (!value.is_discarded()) lines.push_back(std::move(value));
  }
  return lines;
}

// Runs an action as the user would and waits until the stand-in Tavrel has recorded `calls`.
void run_action(const std::string& pipe, const char* action, const std::string& record, std::size_t calls) {
  const json ran = ask(pipe, {{"v", 1}, {"op", "test_command"}, {"name", std::string("_") + action}});
  std::printf("\nthe user runs %s (command %s)\n", action, ran["result"].dump().c_str());
  for (int i = 0; i < 1500 && recorded(record).size() < calls; ++i) Sleep(20);
}

void print_menu(const json& menu, int depth) {
  for (const json& entry : menu) {
    std::printf("   %*s%s\n", depth * 4, "", entry.value("text", std::string()).c_str());
    if (entry.contains("sub")) print_menu(entry["sub"], depth + 1);
  }
}

void play_library(const std::string& pipe, const std::string& cli, const std::string& record) {
  std::printf("\n-- from a sound in REAPER back to Tavrel: Tavrel says where tavrel-cli.exe is, the user selects\n"
              "   the first item (Kick 01) and runs the two actions; the stand-in Tavrel records its arguments\n");
  ask(pipe, {{"v", 1}, {"op", "hello"}, {"tavrel_cli", cli}});
  ask(pipe, {{"v", 1}, {"op", "test_prep"}, {"time_sel", nullptr}});
  ask(pipe, {{"v", 1}, {"op", "test_select"}, {"items", {0}}});
  run_action(pipe, "TAVREL_SHOW_IN_LIBRARY", record, 1);
  run_action(pipe, "TAVREL_FIND_SIMILAR", record, 3);  // the probe, then show similar
  std::printf("\nthe user sets a time selection of 0.7-0.9 s, inside the item (0.5-1.1 s), and runs it again\n");
  ask(pipe, {{"v", 1}, {"op", "test_prep"}, {"time_sel", {0.7, 0.9}}});
  run_action(pipe, "TAVREL_FIND_SIMILAR", record, 5);  // the probe, then the rendered file
  std::printf("\nWhat the stand-in Tavrel received (tavrel-cli.exe's arguments, one run a line):\n");
  for (const json& line : recorded(record)) std::printf("   %s\n", line["args"].dump().c_str());
  const std::vector<json> calls = recorded(record);
  if (!calls.empty() && calls.back()["args"].size() >= 3) {
    const std::string rendered = calls.back()["args"][2].get<std::string>();
    const auto info = tavrel::wav::read_wav_info(std::filesystem::path(rendered));
    if (info) {
      std::printf("\nthe rendered file: %s\n   %.3f s, %u Hz, %u-bit, %u channel(s)\n", rendered.c_str(), info->seconds(),
                  info->spec.sample_rate, info->spec.bits, info->spec.channels);
    }
    // Tavrel owns it from the hand-over on; this stand-in does not keep it.
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(rendered), ignored);
    std::filesystem::remove(std::filesystem::path(rendered).parent_path(), ignored);
  }
  const json state = ask(pipe, {{"v", 1}, {"op", "test_state"}})["result"];
  std::printf("\nthe Extensions menu as it was last shown (REAPER refreshes the status line each time it is\n"
              "about to show the menu; right now it would read %s):\n",
              state["status"].dump().c_str());
  if (state["menu"].is_array()) print_menu(state["menu"], 0);
  std::printf("\n(undo: \"%s\")\n", state["undo_next"].is_string() ? state["undo_next"].get<std::string>().c_str() : "");
}

// The timeline of a project in file form: each item's active take as a box with its label
// clipped to it, its fades as shaded ramps, a looped item's loop marks, the time selection.
void write_audition_svg(const json& project, const std::string& path) {
  constexpr double kPxPerSecond = 60;
  constexpr int kLane = 56;
  constexpr int kTop = 30;
  demo::Timeline frame{kPxPerSecond, kLane, kTop, 70};
  std::string svg = demo::open_timeline(project, frame, 30);
  const int tracks = frame.tracks, width = frame.width;
  const double end = frame.end;
  const auto x_of = [&](double seconds) { return frame.x_of(seconds); };
  for (int t = 0; t < tracks; ++t) {
    const int y = kTop + t * kLane;
    svg += fmt::format("<rect x=\"0\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\"/>"
                       "<text x=\"8\" y=\"{}\" fill=\"#c8cad2\">Track {}</text>\n",
                       y, width, kLane, t % 2 == 0 ? "#25262c" : "#2a2b32", y + 31, t + 1);
  }
  const json& selection = project["time_selection"];
  if (selection.is_array() && selection[1].get<double>() > selection[0].get<double>()) {
    svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#ffffff\" fill-opacity=\"0.08\"/>\n",
                       x_of(selection[0].get<double>()), kTop, (selection[1].get<double>() - selection[0].get<double>()) * kPxPerSecond,
                       tracks * kLane);
  }
  for (int s = 0; s <= static_cast<int>(end) + 1; ++s) {
    svg += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"#33353d\"/>"
                       "<text x=\"{3}\" y=\"{4}\" fill=\"#8a8d99\">{5} s</text>\n",
                       x_of(s), kTop - 4, kTop + tracks * kLane, x_of(s) + 2, kTop - 8, s);
  }
  int clip = 0;
  for (const json& item : project["items"]) {
    const double x = x_of(item["position"].get<double>());
    const double w = std::max(2.0, item["length"].get<double>() * kPxPerSecond);
    const double y = kTop + item["track"].get<int>() * kLane + 5;
    const double h = kLane - 10;
    const json& takes = item["takes"];
    const int active = item.value("active_take", 0);
    const json take = takes.is_array() && active < static_cast<int>(takes.size()) ? takes[active] : json::object();
    std::string label = take.value("name", std::string());
    if (takes.size() > 1) label += fmt::format(" (take {}/{})", active + 1, takes.size());
    const std::string notes = item.value("notes", std::string());
    const std::string first_line = notes.substr(0, notes.find_first_of("\r\n"));
    svg += clip_path(++clip, x, y, w, h);
    svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"4\" fill=\"#3d7bd9\" fill-opacity=\"0.85\" "
                       "stroke=\"#9cc2ff\"/>\n",
                       x, y, w, h);
    // Fades: the part of the box the fade keeps quiet, shaded.
    const double fade_in = std::min(item.value("fadein", 0.0) * kPxPerSecond, w);
    const double fade_out = std::min(item.value("fadeout", 0.0) * kPxPerSecond, w);
    if (fade_in > 0) {
      svg += fmt::format("<polygon points=\"{},{} {},{} {},{}\" fill=\"#1e1f24\" fill-opacity=\"0.6\"/>"
                         "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#ffd24d\"/>\n",
                         x, y, x + fade_in, y, x, y + h, x, y + h, x + fade_in, y);
    }
    if (fade_out > 0) {
      svg += fmt::format("<polygon points=\"{},{} {},{} {},{}\" fill=\"#1e1f24\" fill-opacity=\"0.6\"/>"
                         "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#ffd24d\"/>\n",
                         x + w - fade_out, y, x + w, y, x + w, y + h, x + w - fade_out, y, x + w, y + h);
    }
    std::string detail;
    if (take.value("pitch", 0.0) != 0) detail += fmt::format("{:+g} st ", take["pitch"].get<double>());
    if (take.value("volume", 1.0) != 1.0) detail += fmt::format("{:+.1f} dB ", 20 * std::log10(take["volume"].get<double>()));
    if (item.value("loop", false)) detail += "loop ";
    svg += fmt::format("<g clip-path=\"url(#c{})\"><text x=\"{}\" y=\"{}\" fill=\"#ffffff\">{}</text>"
                       "<text x=\"{}\" y=\"{}\" fill=\"#dfe8ff\" font-size=\"10\">{}</text>"
                       "<text x=\"{}\" y=\"{}\" fill=\"#ffd24d\" font-size=\"10\">{}</text></g>\n",
                       clip, x + 4, y + 14, escape_xml(label), x + 4, y + 27, escape_xml(first_line), x + 4, y + 40,
                       escape_xml(detail));
  }
  svg += demo::close_timeline(project, frame);
  std::ofstream(std::filesystem::path(path), std::ios::binary) << svg;
}

void print_audition_table(const json& project) {
  std::printf("  %-6s %-9s %-9s %-7s %-7s %-6s %-6s %-6s %-5s %-22s %s\n", "track", "position", "length", "fadein",
              "fadeout", "shape", "dB", "pitch", "loop", "active take", "notes");
  for (const json& item : project["items"]) {
    const json& takes = item["takes"];
    const int active = item.value("active_take", 0);
    const json take = takes.is_array() && active < static_cast<int>(takes.size()) ? takes[active] : json::object();
    std::string notes = item.value("notes", std::string());
    for (char& c : notes) {
      if (c == '\r' || c == '\n') c = '/';
    }
    std::printf("  %-6d %-9.3f %-9.3f %-7.3f %-7.3f %-6d %-6.1f %-6.1f %-5s %-22s %s\n", item["track"].get<int>() + 1,
                item["position"].get<double>(), item["length"].get<double>(), item.value("fadein", 0.0),
                item.value("fadeout", 0.0), item.value("fadein_shape", 0), 20 * std::log10(take.value("volume", 1.0)),
                take.value("pitch", 0.0), item.value("loop", false) ? "yes" : "no",
                (take.value("name", std::string()) + fmt::format(" ({}/{})", active + 1, takes.size())).c_str(),
                notes.c_str());
  }
}

// What was auditioned is what lands: in a project tab of its own, Tavrel asks what the build
// understands, sends a door slam with its notes, fades, gain and pitch, swaps a variation into
// it with "replace_source", and lays a rain bed looped over the time selection.
void play_audition(const std::string& pipe, const std::string& sounds, const std::string& control, const std::string& svg) {
  for (const auto& [name, seconds] : {std::pair{"door slam A.wav", 1.6}, std::pair{"door slam B.wav", 1.4},
                                      std::pair{"rain bed.wav", 3.0}}) {
    tavrel::wav::write_test_wav(std::filesystem::path(sounds + "\\" + name), seconds);
  }
  const auto path = [&](const char* name) { return sounds + "\\" + name; };
  int command = 100;
  act(control, command++, {{"op", "new_tab"}, {"switch", true}});
  ask(pipe, {{"v", 1}, {"op", "test_prep"}, {"tracks", 2}, {"select", 0}, {"cursor", 1.0}});

  std::printf("\n-- what was auditioned is what lands (a project tab of its own). First Tavrel asks what this build\n"
              "   understands\nTavrel  > {\"v\":1,\"op\":\"capabilities\"}\n");
  std::printf("REAPER  < %s\n", ask(pipe, {{"v", 1}, {"op", "capabilities"}}).dump().c_str());
  show_send(pipe, "a door slam with the library's description, short fades, -4 dB and 2 semitones down",
            {{"ticket", "door"},
             {"items",
              {{{"path", path("door slam A.wav")},
                {"name", "Door slam A"},
                {"id", "d-a"},
                {"notes", "Door slam, heavy wooden door\nRecorded 2024, MKH 416"},
                {"fade_in_s", 0.02},
                {"fade_out_s", 0.4},
                {"fade_shape", 1},
                {"gain_db", -4},
                {"pitch_semitones", -2}}}}});
  std::printf("\nthe user selects the door slam and picks another variation in Tavrel\n");
  act(control, command++, {{"op", "select_items"}, {"items", {0}}});
  show_send(pipe, "variation B swapped into the selected item: its position, length and fades stay",
            {{"ticket", "variation"},
             {"items", {{{"path", path("door slam B.wav")}, {"name", "Door slam B"}, {"id", "d-b"}, {"gain_db", -4}, {"pitch_semitones", -2}}}},
             {"options", {{"mode", "replace_source"}}}});
  std::printf("\nthe user sets a time selection of 2-8 s, which starts inside the door slam\n");
  act(control, command++, {{"op", "time_selection"}, {"start", 2.0}, {"end", 8.0}});
  show_send(pipe, "a rain bed looped over the time selection, with long fades, kept off the door slam's track",
            {{"ticket", "bed"},
             {"items", {{{"path", path("rain bed.wav")}, {"name", "Rain bed"}, {"fade_in_s", 1.5}, {"fade_out_s", 1.5},
                         {"fade_shape", 5}, {"gain_db", -9}}}},
             {"options", {{"time_selection", "loop"}, {"avoid_overlap", true}}}});

  const json project = project_file(control, command++);
  std::printf("\nThe project afterwards (edit cursor at %.3f s, undo steps: %s):\n\n", project.value("cursor", 0.0),
              project["undo"].dump().c_str());
  print_audition_table(project);
  write_audition_svg(project, svg);
}

// The markers of a walk and the footsteps on them: each item a box from its position, its snap
// point (the step's onset) as a tick on the marker's line.
void write_spot_svg(const json& project, const std::string& path) {
  constexpr double kPxPerSecond = 160;
  constexpr int kLane = 56, kTop = 30, kLeft = 20;
  double end = 0;
  for (const json& item : project["items"]) end = std::max(end, item["position"].get<double>() + item["length"].get<double>());
  const int tracks = std::max<int>(1, static_cast<int>(project["tracks"].size()));
  const int width = kLeft + static_cast<int>((end + 0.5) * kPxPerSecond);
  const int height = kTop + tracks * kLane + 20;
  const auto x_of = [&](double seconds) { return kLeft + seconds * kPxPerSecond; };
  std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" font-family=\"sans-serif\" "
      "font-size=\"11\"><rect width=\"100%\" height=\"100%\" fill=\"#1e1f24\"/>\n",
      width, height);
  for (const json& marker : project.value("markers", json::array())) {
    const double x = x_of(marker["position"].get<double>());
    svg += fmt::format("<line x1=\"{0}\" y1=\"12\" x2=\"{0}\" y2=\"{1}\" stroke=\"#e0b040\" stroke-dasharray=\"3 3\"/>"
                       "<text x=\"{2}\" y=\"22\" fill=\"#e0b040\">{3}</text>\n",
                       x, height - 10, x + 3, marker["number"].get<int>());
  }
  int clip = 0;
  for (const json& item : project["items"]) {
    const double x = x_of(item["position"].get<double>());
    const double w = item["length"].get<double>() * kPxPerSecond;
    const double y = kTop + item["track"].get<int>() * kLane + 6;
    const json& take = item["takes"][item.value("active_take", 0)];
    const double db = 20 * std::log10(std::abs(take.value("volume", 1.0)));
    // Later items are drawn over earlier ones, as REAPER draws overlapping items; each box's
    // labels stay inside it.
    svg += clip_path(++clip, x, y, w, kLane - 12);
    svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"4\" fill=\"#3d7bd9\" "
                       "stroke=\"#1e1f24\"/><g clip-path=\"url(#c{})\"><text x=\"{}\" y=\"{}\" fill=\"#ffffff\">{}</text>"
                       "<text x=\"{}\" y=\"{}\" fill=\"#c8d4ff\">{:+.1f} dB</text></g>\n",
                       x, y, w, kLane - 12, clip, x + 4, y + 16, escape_xml(take.value("name", std::string())), x + 4,
                       y + 32, db);
    const double snap = x + item.value("snapoffs", 0.0) * kPxPerSecond;
    svg += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"#ffffff\" stroke-width=\"2\"/>\n",
                       snap, y, y + kLane - 12);
  }
  svg += "</svg>\n";
  std::ofstream(std::filesystem::path(path), std::ios::binary) << svg;
}

void print_spot_table(const json& project) {
  std::printf("  %-6s %-9s %-9s %-7s %-6s %-18s %s\n", "track", "position", "snap", "event", "pick", "take", "dB");
  for (const json& item : project["items"]) {
    const json& take = item["takes"][item.value("active_take", 0)];
    const double snap = item.value("snapoffs", 0.0);
    std::printf("  %-6d %-9.3f %-9.3f %-7.3f %-6s %-18s %+.2f\n", item["track"].get<int>() + 1,
                item["position"].get<double>(), snap, item["position"].get<double>() + snap,
                item["item_ext"].value("tavrel_pick", std::string()).c_str(), take.value("name", std::string()).c_str(),
                20 * std::log10(std::abs(take.value("volume", 1.0))));
  }
}

// Footsteps on the markers of a walk: spotted at random without repeats, their loudness set,
// then re-rolled once with the loudness of the steps they replace.
void play_spot(const std::string& pipe, const std::string& sounds, const std::string& control, const std::string& svg) {
  json family = json::array();
  const double levels[] = {0.5, 0.2, 0.35, 0.1};
  for (int i = 0; i < 4; ++i) {
    const std::string file = sounds + "\\step gravel " + std::to_string(i + 1) + ".wav";
    tavrel::wav::Spec spec;
    spec.sample_rate = 48000;
    // A step: a short onset after a little silence, decaying.
    const double onset = 0.03 + 0.01 * i;
    tavrel::wav::write_wav(std::filesystem::path(file), spec, 48000 * 6 / 10, [&](std::uint64_t n, unsigned) {
      const double t = static_cast<double>(n) / 48000;
      return t < onset ? 0.0 : levels[i] * std::exp(-(t - onset) * 9) * std::sin(2 * 3.14159265 * (180 + 40 * i) * t);
    });
    family.push_back({{"path", file}, {"id", "gravel-" + std::to_string(i + 1)}, {"name", "Step gravel " + std::to_string(i + 1)},
                      {"sync_s", onset}});
  }
  int command = 200;
  act(control, command++, {{"op", "new_tab"}, {"switch", true}});
  json markers = json::array();
  for (int i = 0; i < 8; ++i) markers.push_back({{"position", 0.5 + 0.55 * i + (i % 2) * 0.04}});
  act(control, command++, {{"op", "add_markers"}, {"markers", markers}, {"undo", "Insert markers"}});

  std::printf("\n-- footsteps on the markers of a walk (a project tab of its own): 8 markers, a family of 4 steps\n"
              "   of different levels, each with its onset as its sync point\n");
  show_send(pipe, "one step on every marker, at random without repeating the last one, each at -20 dB RMS",
            {{"ticket", "walk"},
             {"items", family},
             {"options", {{"at", "markers"},
                          {"family", "footsteps gravel"},
                          {"choose", "random"},
                          {"no_repeat", 1},
                          {"seed", 7},
                          {"jitter", {{"pitch_semitones", 0.5}, {"time_ms", 8}}},
                          {"loudness", {{"measure", "rms"}, {"target", -20}}}}}});
  json project = project_file(control, command++);
  std::printf("\nThe walk (undo steps: %s):\n\n", project["undo"].dump().c_str());
  print_spot_table(project);

  const json reroll = {{"v", 1}, {"op", "reroll"}, {"family", "footsteps gravel"}, {"seed", 8},
                       {"items", family}, {"match", "replaced"}, {"options", {{"loudness", {{"measure", "rms"}}}}}};
  std::printf("\n-- re-rolled once: every step another sound of the family, as loud as the one it replaces\n"
              "Tavrel  > %s\n", reroll.dump().c_str());
  std::printf("REAPER  < %s\n", ask(pipe, reroll).dump().c_str());
  project = project_file(control, command++);
  std::printf("\nThe walk afterwards (undo steps: %s):\n\n", project["undo"].dump().c_str());
  print_spot_table(project);
  write_spot_svg(project, svg);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string pipe, sounds, svg, control, drag_svg, cli, record, audition_control, audition_svg;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring arg = argv[i];
    if (arg == L"--pipe") pipe = narrow(argv[i + 1]);
    if (arg == L"--sounds") sounds = narrow(argv[i + 1]);
    if (arg == L"--svg") svg = narrow(argv[i + 1]);
    if (arg == L"--library" && i + 2 < argc) {
      cli = narrow(argv[i + 1]);
      record = narrow(argv[i + 2]);
      ++i;
    }
    if (arg == L"--audition" && i + 2 < argc) {
      audition_control = narrow(argv[i + 1]);
      audition_svg = narrow(argv[i + 2]);
      ++i;
    }
    if (arg == L"--drag" && i + 2 < argc) {
      control = narrow(argv[i + 1]);
      drag_svg = narrow(argv[i + 2]);
      ++i;
    }
  }
  if (pipe.empty() || sounds.empty() || svg.empty()) {
    std::fprintf(stderr, "usage: send_demo.exe --pipe NAME --sounds DIR --svg FILE\n");
    return 2;
  }
  struct Sound {
    const char* name;
    double seconds;
  };
  for (const Sound s : {Sound{"kick.wav", 0.6}, Sound{"snare.wav", 0.8}, Sound{"hat.wav", 0.4},
                        Sound{"vox take.wav", 6.0}, Sound{"pad A.wav", 3.0}, Sound{"pad B.wav", 2.0},
                        Sound{"pad C.wav", 2.5}}) {
    tavrel::wav::write_test_wav(std::filesystem::path(sounds + "\\" + s.name), s.seconds);
  }
  const auto path = [&](const char* name) { return sounds + "\\" + name; };

  ask(pipe, {{"v", 1}, {"op", "test_prep"}, {"clear", true}, {"cursor", 0.5}});
  show_send(pipe, "three drums one after another on a new track, 0.25 s apart",
            {{"ticket", "drums"},
             {"items",
              {{{"path", path("kick.wav")}, {"name", "Kick 01"}, {"id", "k1"}},
               {{"path", path("snare.wav")}, {"id", "s7"}},
               {{"path", path("hat.wav")}, {"rate", 2}}}},
             {"options", {{"gap_s", 0.25}}}});
  show_send(pipe, "a vocal cut into its three non-silent segments, laid out close together",
            {{"ticket", "vox"},
             {"items",
              {{{"path", path("vox take.wav")},
                {"name", "Vox"},
                {"id", "v2"},
                {"segments", {{{"start_s", 0.5}, {"end_s", 1.5}}, {{"start_s", 2.5}, {"end_s", 3.0}}, {{"start_s", 4.0}, {"end_s", 5.5}}}}}}},
             {"options", {{"segments_layout", "close"}, {"segments_gap_s", 0.2}}}});
  ask(pipe, {{"v", 1}, {"op", "test_prep"}, {"tracks", 2}, {"select", 1}, {"cursor", 1.0}});
  show_send(pipe, "three pads stacked from the second track down, at the cursor",
            {{"ticket", "pads"},
             {"items", {{{"path", path("pad A.wav")}}, {{"path", path("pad B.wav")}}, {{"path", path("pad C.wav")}}}},
             {"options", {{"stack", "vertical"}}}});
  show_send(pipe, "a sound that is not there", {{"ticket", "oops"}, {"items", {{{"path", path("missing.wav")}}}}});

  const json state = ask(pipe, {{"v", 1}, {"op", "test_state"}})["result"];
  std::printf("\nThe project afterwards (%d tracks, edit cursor at %.3f s, undo: \"%s\"):\n\n",
              state.value("tracks", 0), state["cursor"].is_number() ? state["cursor"].get<double>() : 0.0,
              state["undo_next"].is_string() ? state["undo_next"].get<std::string>().c_str() : "");
  print_table(state);
  write_svg(state, svg);
  if (!control.empty()) play_drag(pipe, sounds, control, drag_svg);
  if (!cli.empty()) play_library(pipe, cli, record);
  if (!audition_control.empty()) {
    play_audition(pipe, sounds, audition_control, audition_svg);
    const std::string folder = audition_svg.substr(0, audition_svg.find_last_of("\\/") + 1);
    play_spot(pipe, sounds, audition_control, folder + "spot-timeline.svg");
  }
  return 0;
}
