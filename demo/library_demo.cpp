// library_demo.exe: plays Tavrel putting its library's knowledge into a film project, for ./run
// demo. Sound effects are named, annotated and coloured from their fields (category colours on
// items and on the tracks the send makes), a footstep file's cue points become take markers,
// two field recordings land at their own time code in a project that starts at 01:00:00, three
// impact variations get a region each for the region render matrix, and a "refresh" carries the
// librarian's corrections into the project while keeping the colour and the region name the
// user chose. It prints the project and its regions and draws it as an SVG timeline in the
// items' and regions' colours.
//
//   library_demo.exe --pipe NAME --sounds DIR --control CONTROL_DIR --svg FILE
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_io.h"
#include "wav.h"
#include "wav_chunks.h"

namespace {

using demo::ask;
using nlohmann::json;

constexpr std::uint32_t kRate = 48000;

std::string send_and_show(const std::string& pipe, const std::string& what, const json& payload) {
  const json request = {{"v", 1}, {"op", "send"}, {"payload", payload}};
  std::printf("\n-- %s\nTavrel  > %s\n", what.c_str(), request.dump().c_str());
  const json answer = ask(pipe, request);
  std::printf("REAPER  < %s\n", answer.dump().c_str());
  return answer.dump();
}

// REAPER's custom colour (Windows' RGB with the 0x1000000 flag) as #RRGGBB; "" when none is used.
std::string hex_color(int native) {
  if ((native & 0x1000000) == 0) return "";
  return fmt::format("#{:02X}{:02X}{:02X}", native & 0xFF, (native >> 8) & 0xFF, (native >> 16) & 0xFF);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

// A field recording: a WAV with the recorder's bext time reference and iXML scene and take.
void write_recording(const std::string& path, double seconds, std::optional<double> time_of_day, const char* mic) {
  tavrel::wav::write_test_wav(std::filesystem::path(path), seconds, kRate);
  if (!time_of_day) return;
  tavrel::wav::Bext bext;
  bext.description = fmt::format("sSCENE=4\r\nsTAKE=2\r\nsTRK1={}\r\n", mic);
  bext.originator = "Recorder 833";
  bext.origination_date = "2024-05-01";
  bext.origination_time = "14:03:07";
  bext.time_reference = static_cast<std::uint64_t>(*time_of_day * kRate);
  const std::string ixml = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><PROJECT>Film</PROJECT><SCENE>4</SCENE><TAKE>2</TAKE>"
      "<TRACK_LIST><TRACK><NAME>{}</NAME></TRACK></TRACK_LIST></BWFXML>",
      mic);
  tavrel::wav::add_chunks(std::filesystem::path(path), {{"bext", tavrel::wav::bext_body(bext)}, {"iXML", ixml}});
}

void print_project(const json& project) {
  std::printf("  %-11s %-9s %-7s %-8s %-28s %-22s %s\n", "track", "position", "length", "colour", "take name",
              "take markers", "notes (first line)");
  for (const json& item : project["items"]) {
    const json& track = project["tracks"][item["track"].get<std::size_t>()];
    const json& take = item["takes"][item.value("active_take", 0)];
    std::string markers;
    for (const json& m : take.value("markers", json::array())) {
      markers += fmt::format("{}{}@{:g}", markers.empty() ? "" : " ", m["name"].get<std::string>(), m["position"].get<double>());
    }
    std::printf("  %-11s %-9.3f %-7.3f %-8s %-28s %-22s %s\n", track["name"].get<std::string>().c_str(),
                item["position"].get<double>(), item["length"].get<double>(), hex_color(item.value("color", 0)).c_str(),
                take["name"].get<std::string>().c_str(), markers.c_str(), first_line(item["notes"].get<std::string>()).c_str());
  }
}

// The time code of a project time: the project's start (time_offset) plus the seconds.
std::string time_code(double seconds, double time_offset) {
  const auto frames = static_cast<long long>(std::llround((seconds + time_offset) * 100));
  return fmt::format("{:02}:{:02}:{:02}.{:02}", frames / 360000, frames / 6000 % 60, frames / 100 % 60, frames % 100);
}

// The project's regions as REAPER's region manager lists them, with their ticked tracks.
void print_regions(const json& project) {
  std::printf("  %-3s %-12s %-12s %-8s %-28s %s\n", "#", "start", "end", "colour", "name", "render matrix");
  const double offset = project.value("time_offset", 0.0);
  for (const json& m : project.value("markers", json::array())) {
    if (m["region"] != true) continue;
    std::string tracks;
    for (const json& tick : m.value("render_tracks", json::array())) {
      const json& track = project["tracks"][tick["track"].get<std::size_t>()];
      tracks += (tracks.empty() ? "" : ", ") + track["name"].get<std::string>();
    }
    std::printf("  %-3d %-12s %-12s %-8s %-28s %s\n", m["number"].get<int>(),
                time_code(m["position"].get<double>(), offset).c_str(), time_code(m["end"].get<double>(), offset).c_str(),
                hex_color(m.value("color", 0)).c_str(), m["name"].get<std::string>().c_str(), tracks.c_str());
  }
}

// The timeline: the project's time code along the top, its regions in their colours below it, a
// lane per track with its name and colour, each item filled with its own colour, its take
// markers as ticks with their names.
void write_svg(const json& project, double time_offset, const std::string& path) {
  constexpr double kPxPerSecond = 70;
  constexpr int kLane = 52;
  constexpr int kTop = 50;
  constexpr int kRegionTop = 20, kRegionHeight = 22;
  demo::Timeline frame{kPxPerSecond, kLane, kTop, 120};
  std::string svg = demo::open_timeline(project, frame, 20);
  const int tracks = frame.tracks, width = frame.width;
  const double end = frame.end;
  const auto x_of = [&](double seconds) { return frame.x_of(seconds); };
  for (int t = 0; t < tracks; ++t) {
    const json& track = project["tracks"][t];
    const int y = kTop + t * kLane;
    const std::string color = hex_color(track.value("color", 0));
    svg += fmt::format("<rect x=\"0\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\"/>", y, width, kLane,
                       t % 2 == 0 ? "#25262c" : "#2a2b32");
    if (!color.empty()) svg += fmt::format("<rect x=\"0\" y=\"{}\" width=\"6\" height=\"{}\" fill=\"{}\"/>", y, kLane, color);
    svg += fmt::format("<text x=\"12\" y=\"{}\" fill=\"#c8cad2\">{}</text>\n", y + 30,
                       demo::escape_xml(track["name"].get<std::string>().empty() ? fmt::format("Track {}", t + 1)
                                                                                 : track["name"].get<std::string>()));
  }
  for (int s = 0; s <= static_cast<int>(end) + 1; ++s) {
    const int tc = static_cast<int>(time_offset) + s;
    svg += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"#33353d\"/>"
                       "<text x=\"{3}\" y=\"{4}\" fill=\"#8a8d99\" font-size=\"9\">{5:02}:{6:02}:{7:02}</text>\n",
                       x_of(s), kTop - 4, kTop + tracks * kLane, x_of(s) + 2, 13, tc / 3600, tc / 60 % 60, tc % 60);
  }
  int clip = 0;
  // Each region as a bar in its colour (REAPER's default grey without one), its span shaded over
  // the lanes, its number and name clipped to the bar.
  for (const json& m : project.value("markers", json::array())) {
    if (m["region"] != true) continue;
    const double x = x_of(m["position"].get<double>());
    const double w = std::max(2.0, (m["end"].get<double>() - m["position"].get<double>()) * kPxPerSecond);
    const std::string color = hex_color(m.value("color", 0)).empty() ? "#808080" : hex_color(m.value("color", 0));
    ++clip;
    svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\" fill-opacity=\"0.08\"/>\n", x,
                       kTop, w, tracks * kLane, color);
    svg += fmt::format("<clipPath id=\"c{}\"><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/></clipPath>\n", clip,
                       x, kRegionTop, w, kRegionHeight);
    svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\" fill-opacity=\"0.85\" "
                       "stroke=\"#ffffff\" stroke-opacity=\"0.5\"/>\n",
                       x, kRegionTop, w, kRegionHeight, color);
    svg += fmt::format("<g clip-path=\"url(#c{})\"><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#000000\" "
                       "fill-opacity=\"0.35\"/><text x=\"{}\" y=\"{}\" fill=\"#ffffff\">{} {}</text></g>\n",
                       clip, x, kRegionTop, w, kRegionHeight, x + 4, kRegionTop + 15, m["number"].get<int>(),
                       demo::escape_xml(m["name"].get<std::string>()));
  }
  for (const json& item : project["items"]) {
    const double x = x_of(item["position"].get<double>());
    const double w = std::max(2.0, item["length"].get<double>() * kPxPerSecond);
    const double y = kTop + item["track"].get<int>() * kLane + 5;
    const double h = kLane - 10;
    const json& take = item["takes"][item.value("active_take", 0)];
    const std::string color = hex_color(item.value("color", 0));
    ++clip;
    svg += fmt::format("<clipPath id=\"c{}\"><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"4\"/></clipPath>\n", clip,
                       x, y, w, h);
    svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"4\" fill=\"{}\" fill-opacity=\"0.9\" "
                       "stroke=\"#ffffff\" stroke-opacity=\"0.4\"/>\n",
                       x, y, w, h, color.empty() ? "#5a6070" : color);
    const double offset = take.value("startoffs", 0.0), rate = take.value("playrate", 1.0);
    for (const json& m : take.value("markers", json::array())) {
      const double mx = x + (m["position"].get<double>() - offset) / rate * kPxPerSecond;
      svg += fmt::format("<g clip-path=\"url(#c{})\"><line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#ffffff\" "
                         "stroke-dasharray=\"2,2\"/><text x=\"{}\" y=\"{}\" fill=\"#ffffff\" font-size=\"9\">{}</text></g>\n",
                         clip, mx, y + 18, mx, y + h, mx + 2, y + h - 3, demo::escape_xml(m["name"].get<std::string>()));
    }
    svg += fmt::format("<g clip-path=\"url(#c{})\"><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"16\" fill=\"#000000\" "
                       "fill-opacity=\"0.45\"/><text x=\"{}\" y=\"{}\" fill=\"#ffffff\">{}</text></g>\n",
                       clip, x, y, w, x + 4, y + 12, demo::escape_xml(take["name"].get<std::string>()));
  }
  svg += demo::close_timeline(project, frame);
  std::ofstream(std::filesystem::path(path), std::ios::binary) << svg;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string pipe, sounds, control, svg;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring arg = argv[i];
    if (arg == L"--pipe") pipe = demo::narrow(argv[i + 1]);
    if (arg == L"--sounds") sounds = demo::narrow(argv[i + 1]);
    if (arg == L"--control") control = demo::narrow(argv[i + 1]);
    if (arg == L"--svg") svg = demo::narrow(argv[i + 1]);
  }
  if (pipe.empty() || sounds.empty() || control.empty() || svg.empty()) {
    std::fprintf(stderr, "usage: library_demo.exe --pipe NAME --sounds DIR --control CONTROL_DIR --svg FILE\n");
    return 2;
  }
  const auto path = [&](const char* name) { return sounds + "\\" + name; };
  for (const auto& [name, seconds] : {std::pair{"door slam.wav", 1.2}, std::pair{"door creak.wav", 2.0},
                                      std::pair{"rain light.wav", 3.0}, std::pair{"footsteps gravel.wav", 4.0},
                                      std::pair{"impact 1.wav", 1.8}, std::pair{"impact 2.wav", 1.5},
                                      std::pair{"impact 3.wav", 2.0}}) {
    tavrel::wav::write_test_wav(std::filesystem::path(path(name)), seconds, kRate);
  }
  write_recording(path("sc4 t2 boom.wav"), 3.0, 3604.0, "Boom");  // 01:00:04
  write_recording(path("sc4 t2 lav.wav"), 3.0, 3604.5, "Lav");    // half a second later
  write_recording(path("room tone.wav"), 2.0, std::nullopt, "");

  std::printf("\nTavrel  > {\"v\":1,\"op\":\"capabilities\"}\nREAPER  < %s\n",
              ask(pipe, {{"v", 1}, {"op", "capabilities"}}).dump().c_str());

  ask(pipe, {{"v", 1}, {"op", "test_prep"}, {"select", -1}, {"cursor", 0.5}});
  const auto effect = [&](const char* file, const char* id, json meta) {
    return json{{"path", path(file)}, {"id", id}, {"meta", std::move(meta)}};
  };
  json footsteps = effect("footsteps gravel.wav", "fx-steps",
                          {{"category", "FOLEY"}, {"catid", "FOLYFeet"}, {"fx_name", "Footsteps Gravel"},
                           {"description", "Slow walk on gravel, four steps"}, {"library", "Demo FX"}, {"creator", "T. Field"}});
  footsteps["markers"] = {{{"at_s", 0.4}, {"name", "step 1"}}, {{"at_s", 1.3}, {"name", "step 2"}},
                          {{"at_s", 2.2}, {"name", "step 3"}}, {{"at_s", 3.1}, {"name", "step 4"}}};
  send_and_show(
      pipe, "sound effects named, annotated and coloured by the library's fields, each on a track of its own",
      {{"ticket", "fx"},
       {"items",
        {effect("door slam.wav", "fx-slam",
                {{"category", "DOORS"}, {"catid", "DOORWood"}, {"fx_name", "Door Slam"},
                 {"description", "Heavy oak door slammed shut"}, {"library", "Demo FX"}, {"creator", "T. Field"}}),
         effect("door creak.wav", "fx-creak",
                {{"category", "DOORS"}, {"catid", "DOORWood"}, {"fx_name", "Door Creak"},
                 {"description", "Old hinge, slow open"}, {"library", "Demo FX"}, {"creator", "T. Field"}}),
         effect("rain light.wav", "fx-rain",
                {{"category", "AMBIENCE"}, {"catid", "AMBRain"}, {"fx_name", "Rain Light"},
                 {"description", "Light rain on leaves"}, {"library", "Demo FX"}, {"creator", "A. Drop"}}),
         footsteps}},
       {"options",
        {{"stack", "vertical"},
         {"name_template", "$catid $fx_name"},
         {"notes_template", "$description\n$library, $creator"},
         {"track_name_template", "$category"},
         {"color_by", "category"}}}});

  ask(pipe, {{"v", 1}, {"op", "test_prep"}, {"select", -1}, {"cursor", 8.0}});
  const auto recording = [&](const char* file, const char* mic) {
    return json{{"path", path(file)}, {"id", std::string("rec-") + mic}, {"meta", {{"scene", "4"}, {"take", "2"}, {"mic", mic}}}};
  };
  send_and_show(pipe,
                "scene 4, take 2 of the field recorder, each file at its own time code (the project starts at "
                "01:00:00); the room tone has none",
                {{"ticket", "rec"},
                 {"items", {recording("sc4 t2 boom.wav", "Boom"), recording("sc4 t2 lav.wav", "Lav"),
                            recording("room tone.wav", "Room")}},
                 {"options",
                  {{"position", "bwf"},
                   {"stack", "vertical"},
                   {"name_template", "Sc$scene T$take $mic"},
                   {"track_name_template", "Rec $mic"}}}});

  ask(pipe, {{"v", 1}, {"op", "test_prep"}, {"select", -1}, {"cursor", 14.0}});
  const auto impact = [&](const char* file, const char* id, const char* variation) {
    return json{{"path", path(file)},
                {"id", id},
                {"meta", {{"category", "DESTRUCTION"}, {"catid", "IMPTMetl"}, {"fx_name", "Impact Metal"},
                          {"variation", variation}, {"library", "Demo FX"}, {"creator", "T. Field"}}}};
  };
  send_and_show(pipe,
                "three impact variations for a game, in a row: a region per sound, named and coloured after it, "
                "its track ticked in the region render matrix (a render of the matrix writes one file per region)",
                {{"ticket", "impacts"},
                 {"items", {impact("impact 1.wav", "fx-imp-1", "1"), impact("impact 2.wav", "fx-imp-2", "2"),
                            impact("impact 3.wav", "fx-imp-3", "3")}},
                 {"options",
                  {{"name_template", "$fx_name $variation"},
                   {"track_name_template", "$category"},
                   {"color_by", "category"},
                   {"regions", {{"name_template", "${catid}_$fx_name v$n"}, {"render_matrix", true}}}}}});

  int command = 1;
  json project = demo::project_file(control, command++);
  std::printf("\nThe project (its time offset: %g s; undo steps: %s):\n\n", project.value("time_offset", 0.0),
              project["undo"].dump().c_str());
  print_project(project);
  std::printf("\nIts regions:\n\n");
  print_regions(project);

  std::printf("\nthe user colours the rain item a colour of their own (item 2: #2060FF)\n");
  ask(pipe, {{"v", 1}, {"op", "test_set"}, {"index", 2}, {"item", {{"I_CUSTOMCOLOR", 0x1000000 | 0xFF6020}}}});
  std::string third_guid;
  int third_place = 0;
  for (const json& m : project["markers"]) {
    if (m["region"] == true && m["name"].get<std::string>().ends_with("v3")) third_guid = m["guid"];
  }
  for (std::size_t i = 0; i < project["markers"].size(); ++i) {
    if (project["markers"][i]["guid"] == third_guid) third_place = static_cast<int>(i);
  }
  std::printf("the user renames the third impact's region to \"Impact final\" in REAPER's region manager\n");
  demo::act(control, command++, {{"op", "edit_marker"}, {"index", third_place}, {"name", "Impact final"}});
  const json refresh = {{"v", 1},
                        {"op", "refresh"},
                        {"items",
                         {{{"id", "fx-rain"},
                           {"meta", {{"category", "WEATHER"}, {"catid", "WTHRRain"}, {"fx_name", "Rain Soft"},
                                     {"description", "Soft rain on leaves, distant thunder"}, {"library", "Demo FX"},
                                     {"creator", "A. Drop"}}}},
                          {{"id", "fx-steps"},
                           {"meta", {{"category", "FOOTSTEPS"}, {"catid", "FEETGrvl"}, {"fx_name", "Footsteps Gravel"},
                                     {"description", "Slow walk on gravel, four steps"}, {"library", "Demo FX"},
                                     {"creator", "T. Field"}}}},
                          {{"id", "fx-imp-2"},
                           {"meta", {{"category", "DESTRUCTION"}, {"catid", "IMPTMetl"}, {"fx_name", "Impact Steel"},
                                     {"variation", "2"}, {"library", "Demo FX"}, {"creator", "T. Field"}}}},
                          {{"id", "fx-imp-3"},
                           {"meta", {{"category", "DESTRUCTION"}, {"catid", "IMPTMetl"}, {"fx_name", "Impact Steel"},
                                     {"variation", "3"}, {"library", "Demo FX"}, {"creator", "T. Field"}}}}}}};
  std::printf("\n-- the librarian corrects four sounds in Tavrel, which refreshes the project\nTavrel  > %s\n",
              refresh.dump().c_str());
  std::printf("REAPER  < %s\n", ask(pipe, refresh).dump().c_str());

  project = demo::project_file(control, command++);
  std::printf("\nThe project afterwards (undo steps: %s):\n\n", project["undo"].dump().c_str());
  print_project(project);
  std::printf("\nIts regions afterwards (the second renamed after the corrected sound, the third keeps the user's "
              "name):\n\n");
  print_regions(project);
  write_svg(project, project.value("time_offset", 0.0), svg);
  return 0;
}
