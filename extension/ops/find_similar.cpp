/*
 * Measures the selected take through the host, gathers the values into one ItemFacts and lets
 * decide_similar choose the range and the cut, trimmed and processed flags. A bad play rate stops
 * the action before the launcher is looked for, and a missing launcher stops it before anything is
 * logged or started. What remains is packed into a request for the worker.
 */
#include "ops/find_similar.h"

#include "api/host_api.h"
#include "core/main_queue.h"
#include "library/find_similar_decision.h"
#include "library/launcher_setting.h"
#include "library/lookup_jobs.h"
#include "support/log.h"

namespace tavrel::ops {
using namespace library;
namespace {

// True at the first effect that is both enabled and online; bypassed and offline effects do not
// count, and an empty chain gives false.
bool active_take_fx(MediaItem_Take* take) {
  const api::HostApi& host = api::host();
  const int count = host.TakeFX_GetCount(take);
  for (int fx = 0; fx < count; ++fx) {
    if (host.TakeFX_GetEnabled(take, fx) && !host.TakeFX_GetOffline(take, fx)) return true;
  }
  return false;
}

}  // namespace

void decide_find_similar(const SelectedSound& sound) {
  const api::HostApi& host = api::host();
  ItemFacts facts;
  bool in_quarter_notes = false;
  // The flag tells whether the length is in quarter notes instead of seconds. It goes only to the
  // log line; decide_similar does not receive it.
  facts.source_length = host.GetMediaSourceLength(sound.source, &in_quarter_notes);
  facts.position = host.GetMediaItemInfo_Value(sound.item, "D_POSITION");
  facts.length = host.GetMediaItemInfo_Value(sound.item, "D_LENGTH");
  facts.start_offset = host.GetMediaItemTakeInfo_Value(sound.take, "D_STARTOFFS");
  facts.rate = host.GetMediaItemTakeInfo_Value(sound.take, "D_PLAYRATE");
  // Also refuses a rate that is not a number.
  if (!(facts.rate > 0)) {
    core::show_message_now("Unsupported take playrate.");
    return;
  }
  // The first false asks for a read, not a change; the second picks the time selection, not the
  // loop points.
  host.GetSet_LoopTimeRange2(nullptr, false, false, &facts.time_start, &facts.time_end, false);
  facts.section_offset = sound.section_offset;
  facts.reversed = sound.reversed;
  facts.active_fx = active_take_fx(sound.take);
  facts.item_volume = host.GetMediaItemInfo_Value(sound.item, "D_VOL");
  facts.take_volume = host.GetMediaItemTakeInfo_Value(sound.take, "D_VOL");
  facts.pitch = host.GetMediaItemTakeInfo_Value(sound.take, "D_PITCH");
  facts.fade_in = host.GetMediaItemInfo_Value(sound.item, "D_FADEINLEN");
  facts.fade_out = host.GetMediaItemInfo_Value(sound.item, "D_FADEOUTLEN");
  // The host returns this switch as a double, 0 or 1, so 0.5 separates the two.
  facts.loop_source = host.GetMediaItemInfo_Value(sound.item, "B_LOOPSRC") > 0.5;
  const SimilarDecision decision = decide_similar(facts);

  std::optional<std::string> launcher = find_launcher();
  if (!launcher) return;  // the user has been told

  support::log_line(similar_log_line(sound.path, decision, facts.source_length, in_quarter_notes, facts.loop_source,
                                     facts.start_offset, facts.rate));

  SimilarRequest request{.launcher = std::move(*launcher),
                         .path = sound.path,
                         .item = sound.item,
                         .take = sound.take,
                         .position = facts.position,
                         .length = facts.length,
                         .start_offset = facts.start_offset,
                         .rate = facts.rate,
                         .section_offset = sound.section_offset,
                         .from = decision.from,
                         .to = decision.to,
                         .cut = decision.cut,
                         .trimmed = decision.trimmed,
                         .processed = decision.processed};
  // The request is moved into the lambda, because this function returns while the worker may still
  // be running.
  start_worker([request = std::move(request)] { find_similar_job(request); });
}

}  // namespace tavrel::ops
