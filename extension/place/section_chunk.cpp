#include "place/section_chunk.h"

#include <fmt/format.h>

#include <vector>

namespace tavrel::place {
namespace {

// A line without its indentation and its CR; notes lines ("|...") are text, never structure.
std::string_view bare(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  line.remove_prefix(first);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool first_token_is(std::string_view line, std::string_view token) {
  return line.starts_with(token) && (line.size() == token.size() || line[token.size()] == ' ' || line[token.size()] == '\t');
}

}  // namespace

std::expected<std::string, std::string> with_section(std::string_view chunk, int take_index, double start,
                                                     double length) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < chunk.size();) {
    const std::size_t end = chunk.find('\n', at);
    lines.push_back(chunk.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? chunk.size() : end + 1;
  }
  if (lines.empty() || bare(lines.front()) != "<ITEM") return std::unexpected("the chunk is not an item");

  int depth = 0;
  int take = 0;
  std::size_t source_first = lines.size(), source_last = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = bare(lines[i]);
    if (line.empty() || line.front() == '|') continue;
    if (line == ">") {
      if (--depth < 0) return std::unexpected("the chunk's blocks do not balance");
      if (depth == 1 && source_first < lines.size() && source_last == lines.size()) source_last = i;
      if (depth == 0 && i + 1 < lines.size()) {
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
          if (!bare(lines[j]).empty()) return std::unexpected("text after the item's block");
        }
      }
      continue;
    }
    if (depth == 1 && first_token_is(line, "TAKE")) ++take;
    if (line.front() == '<') {
      if (depth == 1 && take == take_index && first_token_is(line, "<SOURCE")) {
        if (source_first < lines.size()) return std::unexpected("the take has two sources");
        if (first_token_is(line, "<SOURCE SECTION") || first_token_is(line, "<SOURCE EMPTY")) {
          return std::unexpected("the take does not play its file directly");
        }
        source_first = i;
      }
      ++depth;
    }
  }
  if (depth != 0) return std::unexpected("the chunk's blocks do not balance");
  if (source_last == lines.size()) return std::unexpected("the take has no source");

  std::string out;
  out.reserve(chunk.size() + 96);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == source_first) {
      out += fmt::format("<SOURCE SECTION\nLENGTH {:.14f}\nSTARTPOS {:.14f}\nOVERLAP 0\n", length, start);
    }
    out += lines[i];
    if (i + 1 < lines.size() || chunk.ends_with('\n')) out += '\n';
    if (i == source_last) out += ">\n";
  }
  return out;
}

}  // namespace tavrel::place
