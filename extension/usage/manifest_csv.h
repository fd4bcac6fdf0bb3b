#pragma once
// A project's library sounds as rows, and the sound manifest written from them: CSV as RFC 4180
// has it (CRLF line ends, a header row, fields quoted when they must be), UTF-8 with a byte order
// mark (without one Excel reads a CSV in the ANSI code page and garbles every other name). Pure.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::usage {

// One item that carries a library id: what its active take plays.
struct SoundRow {
  std::string id;
  std::string name;  // the take's name
  std::string file;  // the file the take plays; "" when none
  int track = 0;     // zero-based
  double position = 0;
  double length = 0;
  double offset = 0;  // the take's start offset in its file
  std::string track_name;  // "" for an unnamed track; written to the manifest file only
  bool operator==(const SoundRow&) const = default;
};

// {"file","id","length","name","offset","position","track"} (track zero-based, no track name: the
// answers keep their form); a number that is not finite is null.
nlohmann::json row_json(const SoundRow& row);

// One field: quoted (with its quotes doubled) when it holds a comma, a quote, CR or LF, or
// starts or ends with a space. A text that a spreadsheet would run as a formula (starting with
// =, +, -, @, a tab or CR) gets a leading apostrophe first.
std::string csv_text_field(std::string_view text);

// A number as the shortest text that reads back the same; "" when it is not finite.
std::string csv_number_field(double value);

// The byte order mark, the header "id,name,file,track,track_name,position,length,offset" and one
// line per row, each ended by CRLF; tracks numbered from 1 as REAPER shows them.
std::string manifest_csv(const std::vector<SoundRow>& rows);

// Beside the project file: its folder and its name without the extension, then "-sounds.csv".
// "" for a project path without a file name.
std::string manifest_path(std::string_view project_file);

}  // namespace tavrel::usage
