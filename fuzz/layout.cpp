// Segments to pieces and the three layouts, fed as placement feeds them. The input is a first
// line "cursor length1 length2 ..." (the host's edit cursor and each file's length in
// seconds), then a "send" payload in JSON.
#include "place/layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "protocol/json_reader.h"

namespace {

using namespace tavrel;
using place::Piece;

// Real files and projects are far shorter; the bound keeps sums of host values finite.
constexpr double kLongestHostSeconds = 1e12;

std::vector<double> numbers_of(std::string_view line) {
  std::vector<double> out;
  while (!line.empty()) {
    const auto space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    double value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    out.push_back(error == std::errc() && end == word.data() + word.size() ? value : 0.0);
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return out;
}

bool host_seconds(double value) { return std::isfinite(value) && value >= 0 && value <= kLongestHostSeconds; }

// Equal but for rounding in sums of a few terms.
double slack(double a, double b) { return 1e-12 * std::max({1.0, std::abs(a), std::abs(b)}); }
bool at_most(double a, double b) { return a <= b + slack(a, b); }

struct Prepared {
  double start, end, rate;
  std::vector<Piece> pieces;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::vector<double> host = numbers_of(text.substr(0, newline));
  text.remove_prefix(newline + 1);
  const auto payload = protocol::read_json(text);
  if (!payload) return 0;
  const auto request = place::read_send_payload(*payload);
  if (!request) return 0;

  const double cursor = !host.empty() && host_seconds(host[0]) ? host[0] : 0.0;
  std::vector<std::string> warnings;
  std::vector<Prepared> prepared;
  std::vector<place::LayoutInput> inputs;
  std::size_t missed = 0;  // sounds whose segments all miss the part sent
  for (std::size_t i = 0; i < request->items.size(); ++i) {
    const place::SendItem& item = request->items[i];
    // As placement prepares a sound: a file of finite positive length, the part clamped to it.
    const double length = i + 1 < host.size() ? host[i + 1] : 10.0;
    if (!(host_seconds(length) && length > 0)) continue;
    const double start = item.start_s ? std::clamp(*item.start_s, 0.0, length) : 0.0;
    const double end = item.end_s ? std::min(*item.end_s, length) : length;
    if (!(start < end)) continue;

    if (item.segments && std::ranges::none_of(*item.segments, [&](const place::Segment& s) {
          return std::min(s.end, end) > std::max(s.start, start);
        })) {
      ++missed;
    }
    std::vector<Piece> pieces = place::pieces_for(start, end, item.segments, item.path(), warnings);
    FUZZ_CHECK(!pieces.empty());
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      const Piece& p = pieces[k];
      // Every piece lies inside the part sent, in source order, without overlap.
      FUZZ_CHECK(std::isfinite(p.source_start) && std::isfinite(p.source_length) && p.source_length > 0);
      FUZZ_CHECK(p.source_start >= start && at_most(p.source_start + p.source_length, end));
      if (k > 0) FUZZ_CHECK(at_most(pieces[k - 1].source_start + pieces[k - 1].source_length, p.source_start));
    }
    prepared.push_back({start, end, item.rate, pieces});
    inputs.push_back({std::move(pieces), item.rate});
  }
  FUZZ_CHECK(warnings.size() == missed);

  const place::LayoutSettings settings = place::layout_settings(request->options);
  const place::LayoutResult layout = place::lay_out(inputs, cursor, settings);
  FUZZ_CHECK(layout.any == !layout.placements.empty());
  FUZZ_CHECK(std::isfinite(layout.end) && layout.end >= cursor);

  // The placements come sound by sound, piece by piece.
  std::size_t next = 0;
  double previous_end = cursor;  // sequence: where the previous sound ended
  double latest_end = cursor;
  for (std::size_t sound = 0; sound < prepared.size(); ++sound) {
    const Prepared& p = prepared[sound];
    double sound_end = -INFINITY;
    for (std::size_t k = 0; k < p.pieces.size(); ++k, ++next) {
      FUZZ_CHECK(next < layout.placements.size());
      const place::Placement& at = layout.placements[next];
      FUZZ_CHECK(at.sound == sound);
      FUZZ_CHECK(at.lane == (settings.stack_vertical ? static_cast<int>(sound) : 0));
      FUZZ_CHECK(std::isfinite(at.position) && std::isfinite(at.length) && at.length >= 0);
      FUZZ_CHECK(at.source_offset == p.pieces[k].source_start);
      FUZZ_CHECK(at.length == p.pieces[k].source_length / p.rate);
      FUZZ_CHECK(at.position >= cursor);
      // The end position lies after every piece.
      FUZZ_CHECK(at_most(at.position + at.length, layout.end));
      sound_end = std::max(sound_end, at.position + at.length);
      if (k == 0) {
        if (settings.stack_vertical) {
          FUZZ_CHECK(at.position == cursor);
        } else {
          // One sound after the other, the gap between.
          FUZZ_CHECK(at_most(previous_end + (sound > 0 ? settings.gap_s : 0), at.position));
        }
        continue;
      }
      // A sound's pieces in order; natural and close spacing never overlap them.
      const place::Placement& before = layout.placements[next - 1];
      FUZZ_CHECK(before.position <= at.position);
      if (settings.segments_layout != place::SegmentsLayout::Interval) {
        FUZZ_CHECK(at_most(before.position + before.length, at.position));
      }
    }
    previous_end = sound_end;
    latest_end = std::max(latest_end, sound_end);
  }
  FUZZ_CHECK(next == layout.placements.size());
  // The end is the latest piece end, not beyond.
  if (layout.any) FUZZ_CHECK(at_most(layout.end, latest_end) && at_most(latest_end, layout.end));
  return 0;
}
