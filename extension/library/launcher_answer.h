#pragma once
// What a run of tavrel-cli.exe gave back, and what the actions make of it. Pure.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "support/utf8.h"

namespace tavrel::library {

inline constexpr int kLauncherLimitSeconds = 15;

// How much of a launcher's output is kept: its answer is one line at the end, and a Tavrel
// that writes without pause must not fill REAPER's memory.
inline constexpr std::size_t kLauncherOutputKept = 1 << 20;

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

// A launcher's standard output as it arrives: whether it is valid UTF-8 as a whole, and its last
// `kept` bytes only. Its answer is find_answer's over the whole output whenever the answer line
// and what follows it fit in those bytes; otherwise there is none (a longer line is never taken
// in part: the first line of what is kept counts only when it starts there).
class LauncherOutput {
 public:
  explicit LauncherOutput(std::size_t kept = kLauncherOutputKept) : kept_(kept) {}
  void append(std::string_view bytes);
  std::optional<nlohmann::json> answer() const;

 private:
  std::size_t kept_;
  std::string tail_;              // the last bytes; up to twice kept_ between trims
  bool tail_starts_line_ = true;  // the byte before tail_ (if any) was a line feed
  support::Utf8Stream utf8_;
};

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
