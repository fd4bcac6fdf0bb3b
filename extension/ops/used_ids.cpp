// "used_ids": every open project's items that carry a library id, and whether their files are
// still there.
#include <algorithm>
#include <map>
#include <vector>

#include "api/host_api.h"
#include "api/host_text.h"
#include "copy/copies.h"
#include "core/main_queue.h"
#include "ops/dispatch.h"
#include "ops/sound_ops.h"
#include "place/regions.h"
#include "protocol/answer.h"
#include "usage/project_sounds.h"

namespace tavrel::ops {
namespace {

struct TabSounds {
  std::string file;
  std::vector<usage::SoundRow> rows;
  std::vector<std::string> regions;  // per row: the GUID of the region it is in, or ""
};

std::vector<TabSounds> read_tabs() {
  std::vector<TabSounds> tabs;
  for (const usage::OpenProject& open : usage::open_projects()) {
    TabSounds tab{open.file, {}, {}};
    for (usage::ProjectSound& sound : usage::project_sounds(open.project)) {
      tab.rows.push_back(std::move(sound.row));
      tab.regions.push_back(api::item_string(sound.item, place::kRegionKey));
    }
    // Only a region that is still there is reported (the user may have deleted it).
    if (std::ranges::any_of(tab.regions, [](const std::string& guid) { return !guid.empty(); })) {
      const std::vector<std::string> there = place::RegionIndex(open.project).guids();
      for (std::string& guid : tab.regions) {
        if (!guid.empty() && std::ranges::find(there, guid) == there.end()) guid.clear();
      }
    }
    tabs.push_back(std::move(tab));
  }
  return tabs;
}

}  // namespace

std::string run_used_ids() {
  if (!api::host_available()) return protocol::error_answer(protocol::ErrorCode::HostError, api::too_old_message());
  auto reply = core::run_on_main<std::vector<TabSounds>>(&read_tabs);
  if (reply.kind != core::ReplyKind::Done) return reply_error_answer(reply.kind, reply.failure);

  // The files are looked at here, not on REAPER's main thread: a slow or absent disk must not
  // hold REAPER up. Each file once, however many items play it.
  std::map<std::string, bool, std::less<>> online;
  nlohmann::json projects = nlohmann::json::array();
  for (const TabSounds& tab : *reply.value) {
    nlohmann::json items = nlohmann::json::array();
    for (std::size_t r = 0; r < tab.rows.size(); ++r) {
      const usage::SoundRow& row = tab.rows[r];
      auto known = online.find(row.file);
      if (known == online.end()) {
        known = online.emplace(row.file, !row.file.empty() && copy::is_regular_file(row.file)).first;
      }
      nlohmann::json item = usage::row_json(row);
      item["online"] = known->second;
      if (!tab.regions[r].empty()) item["region"] = tab.regions[r];
      items.push_back(std::move(item));
    }
    projects.push_back({{"path", tab.file}, {"items", std::move(items)}});
  }
  return protocol::write_answer({{"ok", true}, {"result", {{"projects", std::move(projects)}}}});
}

}  // namespace tavrel::ops
