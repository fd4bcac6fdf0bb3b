#include "place/spot_events.h"

#include <algorithm>
#include <cmath>

#include "protocol/spot_model.h"

namespace tavrel::place {
namespace {

// Adds a time unless it repeats the last one; false once the bound is reached.
bool add(Events& events, double time) {
  if (!std::isfinite(time)) return true;
  if (!events.times.empty() && time - events.times.back() < kSameEvent) return true;
  if (events.times.size() == kMaxEvents) {
    events.cut = true;
    return false;
  }
  events.times.push_back(time);
  return true;
}

}  // namespace

Events marker_events(const std::vector<MarkerInfo>& markers, bool regions, std::optional<Span> selection) {
  const bool only_selected = std::ranges::any_of(markers, [&](const MarkerInfo& m) { return m.region == regions && m.selected; });
  std::vector<double> times;
  for (const MarkerInfo& m : markers) {
    if (m.region != regions || (only_selected && !m.selected)) continue;
    if (selection && !(m.position >= selection->start - kSameEvent && m.position <= selection->end + kSameEvent)) {
      continue;
    }
    times.push_back(m.position);
  }
  return point_events(std::move(times));
}

Events point_events(std::vector<double> times) {
  std::ranges::sort(times);
  Events events;
  for (const double t : times) {
    if (!add(events, t)) break;
  }
  return events;
}

Events every_events(double every, Span selection) {
  Events events;
  if (!(every > 0)) return events;
  // Each time from its index, so that no rounding accumulates over thousands of events.
  for (std::size_t k = 0;; ++k) {
    const double t = selection.start + static_cast<double>(k) * every;
    if (!(t < selection.end - kSameEvent) || !add(events, t)) break;
  }
  return events;
}

Events grid_events(Span selection, double step_qn, bool measures, const TempoMap& map) {
  Events events;
  // A finer grid than 1/10,000 of a quarter note is no grid REAPER offers.
  if (!measures && !(step_qn >= 1e-4)) return events;
  const double first = map.time_to_qn(selection.start);
  const double last = map.time_to_qn(selection.end);
  if (!(std::isfinite(first) && std::isfinite(last) && last > first)) return events;
  auto [start, end] = map.measure_of(first);
  constexpr double kQnNoise = 1e-9;
  while (std::isfinite(start) && start < last - kQnNoise) {
    if (!(end > start)) break;  // a tempo map that gives no measure
    const double step = measures ? end - start : step_qn;
    for (std::size_t k = 0;; ++k) {
      const double qn = start + static_cast<double>(k) * step;
      if (!(qn < end - kQnNoise) || !(qn < last - kQnNoise)) break;
      if (qn < first - kQnNoise) continue;
      const double t = map.qn_to_time(qn);
      if (t < selection.start - kSameEvent) continue;
      if (!add(events, t)) return events;
    }
    const double previous = start;
    std::tie(start, end) = map.measure_of(end + kQnNoise);
    if (!(start > previous)) break;
  }
  return events;
}

}  // namespace tavrel::place
