// The launcher's answer-line search over its whole output and over the end of it kept as it
// arrives, and the messages made from a run.
#include "library/launcher_answer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "protocol/json_reader.h"
#include "support/utf8.h"

namespace {

using namespace tavrel;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The last line (LF or CRLF ended) that, after white space, is a whole JSON object.
std::optional<std::string_view> last_object_line(std::string_view output) {
  std::optional<std::string_view> found;
  std::size_t begin = 0;
  while (begin <= output.size()) {
    std::size_t end = output.find('\n', begin);
    const bool last = end == std::string_view::npos;
    if (last) end = output.size();
    std::string_view line = output.substr(begin, end - begin);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    if (line.starts_with('{')) {
      if (const auto value = protocol::read_json(line); value && value->is_object()) found = line;
    }
    if (last) break;
    begin = end + 1;
  }
  return found;
}

// Kept to its last `kept` bytes while it arrives in pieces, the output gives the whole output's
// answer when that line and what follows it fit, and never another one.
void check_tail(std::string_view output, std::optional<std::string_view> line, std::size_t kept, std::size_t piece) {
  library::LauncherOutput tail(kept);
  for (std::size_t at = 0; at < output.size(); at += piece) tail.append(output.substr(at, piece));
  const auto answer = tail.answer();
  if (answer) FUZZ_CHECK(line && *answer == *protocol::read_json(*line));
  if (line) {
    const auto at = static_cast<std::size_t>(line->data() - output.data());
    const std::size_t begins = at == 0 ? 0 : output.rfind('\n', at - 1) + 1;  // npos + 1 is 0
    if (output.size() - begins <= kept) FUZZ_CHECK(answer.has_value());
  }
}

void check_messages(const library::LauncherResult& result) {
  const auto* error = result.answer && result.answer->is_object() && result.answer->contains("error")
                          ? &(*result.answer)["error"]
                          : nullptr;
  const bool has_message =
      error != nullptr && error->is_object() && error->contains("message") && (*error)["message"].is_string();
  const std::string message = library::launcher_message(result);
  FUZZ_CHECK(support::is_valid_utf8(message));
  if (has_message) {
    FUZZ_CHECK(message.starts_with((*error)["message"].template get<std::string>()));
  } else {
    FUZZ_CHECK(!message.empty());
    if (result.error_text) FUZZ_CHECK(message == *result.error_text);
  }

  const auto shown = library::show_sound_message(result);
  const bool not_found = result.exit_code == library::kExitNotInLibrary && error != nullptr && error->is_object() &&
                         error->contains("code") && (*error)["code"] == "notFound";
  FUZZ_CHECK(shown.has_value() == !(result.exit_code == 0 || not_found));
  if (shown) FUZZ_CHECK(*shown == message);

  for (const bool trimmed : {false, true}) {
    const auto step = library::after_probe(result, trimmed, false);
    using Kind = library::ProbeStep::Kind;
    FUZZ_CHECK((step.kind == Kind::Message) == !step.message.empty());
    FUZZ_CHECK(support::is_valid_utf8(step.message));
    if (step.kind != Kind::Message) FUZZ_CHECK(result.exit_code == 0 || result.exit_code == library::kExitMustRender);
    if (step.kind == Kind::ShowSimilar) FUZZ_CHECK(!trimmed && result.exit_code == 0);
  }

  if (const auto text = library::render_warnings_text("C:\\r\\render.wav", result)) {
    FUZZ_CHECK(text->starts_with("Tavrel: find similar\n  render: C:\\r\\render.wav\n"));
    FUZZ_CHECK(text->ends_with('\n'));
    FUZZ_CHECK(support::is_valid_utf8(*text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const auto answer = library::find_answer(output);
  // Invalid UTF-8 anywhere counts as no output at all.
  const auto line = support::is_valid_utf8(output) ? last_object_line(output) : std::nullopt;
  FUZZ_CHECK(answer.has_value() == line.has_value());
  if (answer) FUZZ_CHECK(answer->is_object() && *answer == *protocol::read_json(*line));
  // How much is kept and the size of the pieces vary with the second and third bytes.
  check_tail(output, line, size > 1 ? 1 + data[1] % 97 : 1, size > 2 ? 1 + data[2] % 31 : 1);

  // The exit code and error text vary with the input's first byte.
  const std::uint8_t pick = size > 0 ? data[0] : 0;
  const std::optional<std::int32_t> codes[] = {std::nullopt, 0, 1, 2, 3, 4, -1073741510, 259};
  library::LauncherResult result;
  result.answer = answer;
  result.exit_code = codes[pick % 8];
  if ((pick & 8) != 0) {  // not started, or killed after the time limit: nothing else
    result = library::LauncherResult{.error_text = "Tavrel did not answer within 15 seconds"};
  }
  check_messages(result);
  return 0;
}
