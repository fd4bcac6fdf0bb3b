#include "library/find_similar_decision.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tavrel::library {
namespace {

bool differs(double value, double neutral) { return std::abs(value - neutral) > kNeutralTolerance; }

bool processed(const ItemFacts& f) {
  if (f.active_fx) return true;
  if (differs(f.item_volume, 1) || differs(f.take_volume, 1) || differs(f.pitch, 0) || differs(f.rate, 1)) return true;
  if (f.fade_in > 0 || f.fade_out > 0) return true;
  if (f.reversed) return true;
  // Looping past the end of the file plays parts of it twice.
  return f.loop_source && f.start_offset + f.length * f.rate > f.source_length + kFileEdgeTolerance;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

SimilarDecision decide_similar(const ItemFacts& f) {
  SimilarDecision d;
  const double end_item = f.position + f.length;
  d.from = f.position;
  d.to = end_item;
  if (f.time_end > f.time_start) {
    const double a = std::max(f.time_start, f.position);
    const double b = std::min(f.time_end, end_item);
    if (b > a) {
      d.from = a;
      d.to = b;
      d.cut = a > f.position + kSelectionEdgeTolerance || b < end_item - kSelectionEdgeTolerance;
    }
  }
  d.processed = processed(f);
  const double offset = f.start_offset + f.section_offset;
  const bool whole_file =
      offset <= kFileEdgeTolerance && f.source_length - kFileEdgeTolerance <= offset + f.length * f.rate;
  d.trimmed = whole_file ? d.cut : true;
  return d;
}

std::string similar_log_line(std::string_view path, const SimilarDecision& d, double source_length,
                             bool length_in_quarter_notes, bool loop_source, double start_offset, double rate) {
  return fmt::format(
      "find similar: {} trimmed={} processed={} (src_len={:.4f}{} loop={} offs={:.4f} rate={:.4f} from={:.4f} "
      "to={:.4f})",
      path, d.trimmed, d.processed, source_length, length_in_quarter_notes ? "qn" : "", loop_source, start_offset, rate,
      d.from, d.to);
}

std::string render_folder_name(std::int64_t unix_100ns, int attempt) {
  const std::int64_t t = std::max<std::int64_t>(unix_100ns, 0);
  const std::int64_t seconds = t / 10'000'000;
  const std::int64_t micro = t / 10;
  return fmt::format("{}-{:06}", seconds, (micro + attempt) % 1'000'000);
}

std::optional<std::int64_t> render_folder_seconds(std::string_view name) {
  const std::size_t dash = name.find('-');
  // Up to 19 digits of seconds (an int64_t's), a dash, then exactly six digits.
  if (dash == 0 || dash == std::string_view::npos || dash > 19 || name.size() != dash + 7) return std::nullopt;
  const auto digits = [](std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1))) return std::nullopt;
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, seconds);
  if (error != std::errc() || end != name.data() + dash) return std::nullopt;
  return seconds;
}

std::string render_file_name(std::string_view sound_path, double file_from, double file_to) {
  const std::size_t slash = sound_path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? sound_path : sound_path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  std::string stem(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
  // "$" would start one of REAPER's render wildcards; the rest cannot stand in a file name.
  for (char& c : stem) {
    if (std::string_view("\\/:*?\"<>|$").find(c) != std::string_view::npos) c = '_';
  }
  return fmt::format("{} [{:.3f}-{:.3f} s]", stem, file_from, file_to);
}

bool is_render_side_file(std::string_view file_name) {
  const std::size_t dot = file_name.find_last_of('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = lower_ascii(file_name.substr(dot + 1));
  return extension == "rpp" || extension == "rpp-bak" || extension == "reapeaks";
}

}  // namespace tavrel::library
