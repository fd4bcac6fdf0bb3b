// The library's fields on any text: as a template (with the fields of a JSON object when the text
// is one), as a record an item keeps, as a colour. A record reads back as it was written, a take
// or region name never holds a control character and is never blank, a template without "$" is
// itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "place/labels.h"
#include "place/library_record.h"
#include "place/palette.h"
#include "place/templates.h"
#include "protocol/json_reader.h"
#include "protocol/send_model.h"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  place::MetaFields fields;
  const auto parsed = protocol::read_json(text);
  if (parsed && parsed->is_object()) fields = place::read_meta_fields(*parsed, nullptr);

  const std::string expanded = place::expand_template(text, {&fields, "Name", "file.wav", 3});
  if (text.find('$') == std::string_view::npos) FUZZ_CHECK(expanded == text);
  const place::LabelInputs inputs{&fields, "Name", "C:\\Lib\\file.wav", nullptr, 3};
  const std::string name = place::templated_take_name(text, inputs);
  FUZZ_CHECK(!place::has_control_character(name));
  FUZZ_CHECK(!place::trim_white_space(name).empty());
  if (const auto track = place::templated_track_name(text, inputs)) FUZZ_CHECK(!place::has_control_character(*track));
  const std::string region = place::region_name(std::string(text), 2, std::nullopt, inputs);
  FUZZ_CHECK(!place::has_control_character(region));
  FUZZ_CHECK(!place::trim_white_space(region).empty());

  if (auto record = place::read_record(text)) {
    const place::RecordText written = place::record_text(*record);
    if (written.text) {
      FUZZ_CHECK(written.text->size() <= place::kMaxRecordBytes);
      FUZZ_CHECK(written.text->find_first_of("'`\n") == std::string::npos);
      auto again = place::read_record(*written.text);
      FUZZ_CHECK(again.has_value());
      if (written.meta_dropped) record->meta.reset();
      FUZZ_CHECK(*again == *record);
    }
  }
  if (const auto color = place::parse_hex_color(text)) FUZZ_CHECK(text.size() == 7 && text[0] == '#');
  return 0;
}
