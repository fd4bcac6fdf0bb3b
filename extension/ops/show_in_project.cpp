// "show_in_project": the items of one library sound selected and brought into view.
#include <algorithm>
#include <cmath>
#include <vector>

#include "api/host_api.h"
#include "core/main_queue.h"
#include "ops/dispatch.h"
#include "ops/sound_ops.h"
#include "protocol/answer.h"
#include "usage/project_sounds.h"

namespace tavrel::ops {
namespace {

// How far SetEditCurPos's moveview scrolls is not documented: the view is put around the time
// here, the same length as before, when the time is out of sight.
void reveal(double time) {
  const auto arrange_view = api::optional_host().GetSet_ArrangeView2;
  if (arrange_view == nullptr || !std::isfinite(time)) return;
  double start = 0, end = 0;
  arrange_view(nullptr, false, 0, 0, &start, &end);
  const double length = end - start;
  if (!(length > 0) || (time >= start && time < end)) return;
  start = std::max(0.0, time - length / 2);
  end = start + length;
  arrange_view(nullptr, true, 0, 0, &start, &end);
}

// Vertically: REAPER's "Track: Vertical scroll selected tracks into view" (40913) with the track
// made the only selected one for a moment (code: public scripts bring a track into view that
// way), then the user's track selection put back. Without SetTrackSelected the selection could
// not be put back, so the view stays.
constexpr int kScrollSelectedTracksIntoView = 40913;

void reveal_track(MediaTrack* track) {
  const api::HostApi& host = api::host();
  const auto set_selected = api::optional_host().SetTrackSelected;
  if (set_selected == nullptr || track == nullptr) return;
  std::vector<MediaTrack*> selected;
  for (int i = 0; MediaTrack* t = host.GetSelectedTrack(nullptr, i); ++i) selected.push_back(t);
  host.PreventUIRefresh(1);
  host.SetOnlyTrackSelected(track);
  host.Main_OnCommand(kScrollSelectedTracksIntoView, 0);
  set_selected(track, false);
  for (MediaTrack* t : selected) set_selected(t, true);
  host.PreventUIRefresh(-1);
}

}  // namespace

std::string run_show_in_project(const protocol::ShowInProjectRequest& request) {
  if (!api::host_available()) return protocol::error_answer(protocol::ErrorCode::HostError, api::too_old_message());
  auto reply = core::run_on_main<std::size_t>([&id = request.id]() -> std::size_t {
    const std::vector<usage::ProjectSound> shown = usage::select_sounds(nullptr, id);
    if (shown.empty()) return 0;  // nothing found: the selection and the view stay as they were
    const auto first = std::min_element(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
      return a.row.position < b.row.position;
    });
    reveal(first->row.position);
    reveal_track(api::host().GetMediaItem_Track(first->item));
    // Moving the cursor with the view also scrolls there in a REAPER without GetSet_ArrangeView2.
    api::host().SetEditCurPos(first->row.position, true, false);
    return shown.size();
  });
  if (reply.kind != core::ReplyKind::Done) return reply_error_answer(reply.kind, reply.failure);
  return protocol::write_answer({{"ok", true}, {"result", {{"selected", *reply.value}}}});
}

void select_library_items_action() { usage::select_sounds(nullptr, std::string()); }

}  // namespace tavrel::ops
