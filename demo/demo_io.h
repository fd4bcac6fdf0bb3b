#pragma once
// What the demo's programs share as Tavrel: a request over the pipe, a command for the stand-in's
// control folder (the user acting in REAPER's window), the project read back in its file form,
// and text made safe for an SVG.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "pipe_client.h"

namespace demo {

using nlohmann::json;

inline std::string narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

inline json ask(const std::string& pipe, const json& request) {
  tavrel_sim::ExchangeOptions options;
  options.connect_timeout = std::chrono::milliseconds(20000);
  const auto result = tavrel_sim::exchange(pipe, request.dump() + "\n", options);
  if (result.answer.empty()) return json();
  return json::parse(result.answer, nullptr, false);
}

inline std::string escape_xml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// One command for the stand-in's control folder, as the user acting in REAPER's window.
inline std::string act(const std::string& control, int number, const json& command) {
  const std::string name = fmt::format("{:06}", number);
  const std::filesystem::path folder(control);
  const std::filesystem::path temporary = folder.parent_path() / (name + ".tmp");
  std::ofstream(temporary, std::ios::binary) << command.dump();
  std::filesystem::rename(temporary, folder / (name + ".cmd"));
  const std::filesystem::path reply = folder / (name + ".out");
  for (int i = 0; i < 3000 && !std::filesystem::exists(reply); ++i) Sleep(10);
  std::ifstream in(reply, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The project of the current tab in the stand-in's file form.
inline json project_file(const std::string& control, int number) {
  const json all = json::parse(act(control, number, {{"op", "state"}}), nullptr, false);
  if (!all.is_object()) return json::object();
  return all["tabs"][all.value("current", 0)];
}

// The start of a timeline picture of a project in file form: how far it reaches (the last item's
// end or the cursor), its size in pixels and the SVG's opening with its background.
struct Timeline {
  double px_per_second;
  int lane, top, left;
  int tracks = 0;
  double end = 0;
  int width = 0, height = 0;
  double x_of(double seconds) const { return left + seconds * px_per_second; }
};

inline std::string open_timeline(const json& project, Timeline& t, int bottom) {
  t.tracks = static_cast<int>(project["tracks"].size());
  t.end = project.value("cursor", 0.0);
  for (const json& item : project["items"]) {
    t.end = std::max(t.end, item["position"].get<double>() + item["length"].get<double>());
  }
  t.width = t.left + static_cast<int>((t.end + 1) * t.px_per_second) + 20;
  t.height = t.top + t.tracks * t.lane + bottom;
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" font-family=\"sans-serif\" "
      "font-size=\"11\">\n<rect width=\"100%\" height=\"100%\" fill=\"#1e1f24\"/>\n",
      t.width, t.height);
}

// The edit cursor across every lane, and the end of the picture.
inline std::string close_timeline(const json& project, const Timeline& t) {
  return fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"#ff5050\" stroke-width=\"2\"/>\n</svg>\n",
                     t.x_of(project.value("cursor", 0.0)), t.top - 4, t.top + t.tracks * t.lane + 4);
}

}  // namespace demo
