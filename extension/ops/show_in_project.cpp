// "show_in_project": the items of one library sound selected and brought into view.
#include <algorithm>
#include <cmath>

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
    // Moving the cursor with the view also scrolls there in a REAPER without GetSet_ArrangeView2.
    api::host().SetEditCurPos(first->row.position, true, false);
    return shown.size();
  });
  if (reply.kind != core::ReplyKind::Done) return reply_error_answer(reply.kind, reply.failure);
  return protocol::write_answer({{"ok", true}, {"result", {{"selected", *reply.value}}}});
}

void select_library_items_action() { usage::select_sounds(nullptr, std::string()); }

}  // namespace tavrel::ops
