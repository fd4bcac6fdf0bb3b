#include "library/launcher_answer.h"

#include <fmt/format.h>

#include <vector>

#include "protocol/json_reader.h"
#include "support/utf8.h"

namespace tavrel::library {
namespace {

using nlohmann::json;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The member of an object, or null when the value is no object or lacks it.
const json* member(const json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

const json* error_object(const LauncherResult& result) {
  if (!result.answer) return nullptr;
  const json* error = member(*result.answer, "error");
  return error != nullptr && error->is_object() ? error : nullptr;
}

// Going from the last line up, the first that starts (after white space) with "{" and parses
// as a whole.
std::optional<json> last_object_line(std::string_view output) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = *it;
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    if (!line.starts_with('{')) continue;
    if (auto value = protocol::read_json(line); value && value->is_object()) return std::move(*value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<json> find_answer(std::string_view output) {
  if (!support::is_valid_utf8(output)) return std::nullopt;
  return last_object_line(output);
}

void LauncherOutput::append(std::string_view bytes) {
  utf8_.feed(bytes);
  if (bytes.size() >= kept_) {
    const std::size_t from = bytes.size() - kept_;
    if (from > 0) {
      tail_starts_line_ = bytes[from - 1] == '\n';
    } else if (!tail_.empty()) {
      tail_starts_line_ = tail_.back() == '\n';
    }
    tail_.assign(bytes.substr(from));
    return;
  }
  tail_.append(bytes);
  // Trimmed in steps of at least kept_ bytes, so that keeping the tail costs no more than
  // reading the output.
  if (tail_.size() > 2 * kept_) {
    const std::size_t cut = tail_.size() - kept_;
    tail_starts_line_ = tail_[cut - 1] == '\n';
    tail_.erase(0, cut);
  }
}

std::optional<json> LauncherOutput::answer() const {
  if (!utf8_.valid()) return std::nullopt;
  std::string_view kept = tail_;
  bool starts_line = tail_starts_line_;
  if (kept.size() > kept_) {
    starts_line = kept[kept.size() - kept_ - 1] == '\n';
    kept.remove_prefix(kept.size() - kept_);
  }
  if (!starts_line) {
    // The first line began before what is kept: even a part that parses is not the line.
    const std::size_t end = kept.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    kept.remove_prefix(end + 1);
  }
  return last_object_line(kept);
}

std::string launcher_message(const LauncherResult& result) {
  if (const json* error = error_object(result)) {
    const json* message = member(*error, "message");
    if (message != nullptr && message->is_string()) {
      const json* hint = member(*error, "hint");
      if (hint != nullptr && hint->is_string() && !hint->get_ref<const std::string&>().empty()) {
        return fmt::format("{}\n{}", message->get_ref<const std::string&>(), hint->get_ref<const std::string&>());
      }
      return message->get<std::string>();
    }
  }
  if (result.error_text) return *result.error_text;
  if (result.exit_code == kExitNotRunning) return "Tavrel is not running.";
  if (result.exit_code) return fmt::format("Tavrel could not accept the request (exit code {}).", *result.exit_code);
  return "Tavrel did not answer.";
}

std::optional<std::string> show_sound_message(const LauncherResult& result) {
  if (result.exit_code == 0) return std::nullopt;
  if (result.exit_code == kExitNotInLibrary) {
    if (const json* error = error_object(result)) {
      const json* code = member(*error, "code");
      if (code != nullptr && *code == "notFound") return std::nullopt;
    }
  }
  return launcher_message(result);
}

ProbeStep after_probe(const LauncherResult& probe, bool trimmed, bool processed) {
  using Kind = ProbeStep::Kind;
  if (!probe.exit_code) return {Kind::Message, probe.error_text.value_or("Tavrel could not check the file.")};
  const std::int32_t code = *probe.exit_code;
  if (code == kExitNotRunning) return {Kind::Message, "Tavrel is not running."};
  if (code == 0 && !trimmed && !processed) return {Kind::ShowSimilar, {}};
  if (code == kExitMustRender || code == 0) return {Kind::Render, {}};
  return {Kind::Message,
          probe.error_text.value_or(fmt::format("Tavrel could not check the file (exit code {}).", code))};
}

std::optional<std::string> render_warnings_text(const std::string& rendered_path, const LauncherResult& result) {
  if (!result.answer) return std::nullopt;
  const json* answer_result = member(*result.answer, "result");
  if (answer_result == nullptr || !answer_result->is_object()) return std::nullopt;
  const json* warnings = member(*answer_result, "warnings");
  if (warnings == nullptr || !warnings->is_array() || warnings->empty()) return std::nullopt;
  std::string text = "Tavrel: find similar\n";
  text += fmt::format("  render: {}\n", rendered_path);
  for (const json& warning : *warnings) {
    text += fmt::format("  {}\n", warning.is_string() ? warning.get<std::string>() : warning.dump());
  }
  return text;
}

}  // namespace tavrel::library
