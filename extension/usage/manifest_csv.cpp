#include "usage/manifest_csv.h"

#include <fmt/format.h>

#include <cmath>

#include "support/win_path.h"

namespace tavrel::usage {
namespace {

nlohmann::json number_or_null(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(); }

}  // namespace

nlohmann::json row_json(const SoundRow& row) {
  return {{"id", row.id},
          {"name", row.name},
          {"file", row.file},
          {"track", row.track},
          {"position", number_or_null(row.position)},
          {"length", number_or_null(row.length)},
          {"offset", number_or_null(row.offset)}};
}

std::string csv_text_field(std::string_view text) {
  std::string value;
  // Spreadsheets run such a cell as a formula; the apostrophe makes it text.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) value = "'";
  value += text;
  const bool quote = value.find_first_of(",\"\r\n") != std::string::npos ||
                     (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!quote) return value;
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string csv_number_field(double value) { return std::isfinite(value) ? fmt::format("{}", value) : std::string(); }

std::string manifest_csv(const std::vector<SoundRow>& rows) {
  std::string out = "\xEF\xBB\xBF" "id,name,file,track,track_name,position,length,offset\r\n";
  for (const SoundRow& row : rows) {
    out += csv_text_field(row.id) + ',' + csv_text_field(row.name) + ',' + csv_text_field(row.file) + ',' +
           std::to_string(static_cast<long long>(row.track) + 1) + ',' + csv_text_field(row.track_name) + ',' +
           csv_number_field(row.position) + ',' + csv_number_field(row.length) + ',' + csv_number_field(row.offset) +
           "\r\n";
  }
  return out;
}

std::string manifest_path(std::string_view project_file) {
  const std::string name = support::file_name_of(project_file);
  if (name.empty()) return {};
  const std::string_view folder = project_file.substr(0, project_file.size() - name.size());
  const std::size_t dot = name.rfind('.');
  // A name that is only an extension (".rpp") keeps it rather than become "-sounds.csv".
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return std::string(folder) + stem + "-sounds.csv";
}

}  // namespace tavrel::usage
