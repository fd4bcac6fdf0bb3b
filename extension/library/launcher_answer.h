#pragma once
// What a run of tavrel-cli.exe gave back, and what the actions make of it. Pure.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::library {

inline constexpr int kLauncherLimitSeconds = 15;

// Exit codes the actions tell apart.
inline constexpr std::int32_t kExitNotInLibrary = 2;
inline constexpr std::int32_t kExitNotRunning = 3;
inline constexpr std::int32_t kExitMustRender = 4;

struct LauncherResult {
  std::optional<std::string> error_text;  // not started, or did not end in time; the rest is then empty
  std::optional<std::int32_t> exit_code;  // when it ended by itself
  std::optional<nlohmann::json> answer;   // the last line of its output that is a JSON object
};

// The answer line in a launcher's whole standard output: output that is not valid UTF-8 as a
// whole counts as empty; otherwise, going from the last line up, the first line that starts
// (after white space) with "{" and parses as a whole.
std::optional<nlohmann::json> find_answer(std::string_view output);

// The text shown for a failed run.
std::string launcher_message(const LauncherResult& result);

// "Show in library": nothing to say for a success, nor when Tavrel answers that the sound is
// not in its library; otherwise the message.
std::optional<std::string> show_sound_message(const LauncherResult& result);

// What "Find similar sounds" does after the probe.
struct ProbeStep {
  enum class Kind { Message, ShowSimilar, Render };
  Kind kind;
  std::string message;  // for Message
};
ProbeStep after_probe(const LauncherResult& probe, bool trimmed, bool processed);

// For a successful hand-over of a rendered file: the console text listing Tavrel's warnings,
// or nothing when there are none.
std::optional<std::string> render_warnings_text(const std::string& rendered_path, const LauncherResult& result);

}  // namespace tavrel::library
