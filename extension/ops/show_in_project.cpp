// "show_in_project": the items of one library sound selected and brought into view.
#include <algorithm>

#include "api/host_api.h"
#include "core/main_queue.h"
#include "ops/dispatch.h"
#include "ops/sound_ops.h"
#include "protocol/answer.h"
#include "usage/project_sounds.h"

namespace tavrel::ops {

std::string run_show_in_project(const protocol::ShowInProjectRequest& request) {
  if (!api::host_available()) return protocol::error_answer(protocol::ErrorCode::HostError, api::too_old_message());
  auto reply = core::run_on_main<std::size_t>([&id = request.id]() -> std::size_t {
    const std::vector<usage::ProjectSound> shown = usage::select_sounds(nullptr, id);
    if (shown.empty()) return 0;  // nothing found: the selection and the view stay as they were
    const auto first = std::min_element(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
      return a.row.position < b.row.position;
    });
    // Moving the cursor with the view scrolls the arrange view to it when it is out of sight.
    api::host().SetEditCurPos(first->row.position, true, false);
    return shown.size();
  });
  if (reply.kind != core::ReplyKind::Done) return reply_error_answer(reply.kind, reply.failure);
  return protocol::write_answer({{"ok", true}, {"result", {{"selected", *reply.value}}}});
}

void select_library_items_action() { usage::select_sounds(nullptr, std::string()); }

}  // namespace tavrel::ops
