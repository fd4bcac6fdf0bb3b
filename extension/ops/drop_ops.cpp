#include "ops/drop_ops.h"

#include <fmt/format.h>
#include <windows.h>

#include <atomic>
#include <expected>
#include <utility>
#include <vector>

#include "api/host_api.h"
#include "copy/claims.h"
#include "copy/copies.h"
#include "core/main_queue.h"
#include "ops/dispatch.h"
#include "protocol/after_answer.h"
#include "protocol/answer.h"
#include "protocol/send_model.h"
#include "protocol/warnings.h"
#include "replace/copy_job.h"
#include "replace/drop_points.h"
#include "replace/drop_registry.h"
#include "replace/project_scan.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/threads.h"

namespace tavrel::ops {
using namespace replace;
namespace {

using protocol::error_answer;
using protocol::ErrorCode;

std::atomic<std::uint64_t> g_name_sequence{0};

struct ArmReply {
  std::string name;
  std::uint64_t generation = 0;
  std::optional<std::expected<std::string, std::string>> copy_folder;
  DroppedArms dropped;  // let go on the connection thread
};

// What the disarm job read; the file system is asked on the connection thread.
struct DisarmReply {
  std::vector<copy::CopyRecord> created;
  std::vector<std::string> library_folders;
  std::vector<std::string> armed_sources;
  DeletionScan scan;
};

// Main thread: registers the arm and settles its copy folder.
std::expected<ArmReply, std::string> arm_job(const std::optional<std::string>& given, const place::SendOptions& options,
                                             bool has_items) {
  if (auto missing = missing_drop_functions()) return std::unexpected(std::move(*missing));
  const api::HostApi& host = api::host();
  const api::HostApiOptional& optional = api::optional_host();

  const std::int64_t wall = support::system_time_100ns();
  const std::string name =
      given ? *given : arm_name_from(static_cast<std::uint32_t>(GetCurrentProcessId()), wall, g_name_sequence++);
  if (ledger_has(name) || arm_table_has(name))
    return std::unexpected(fmt::format("the arm \"{}\" is already in use", name));

  ArmRecord record;
  record.name = name;
  record.generation = next_arm_generation();
  record.project = host.EnumProjects(-1, nullptr, 0);
  for (ProjectItem& item : items_with_guids()) record.items_before.insert(std::move(item.guid));
  record.track_count = host.CountTracks(nullptr);
  record.undo_description = undo_description();
  record.state_count = optional.GetProjectStateChangeCount(nullptr);
  record.armed_at = support::monotonic_now();
  record.library_folders = options.forbidden_dirs;
  record.armed_at_wall = wall;
  const support::Instant armed_at = record.armed_at;
  const std::uint64_t generation = record.generation;
  const std::size_t snapshot_bytes = sizeof record + bytes_of(record.items_before) + bytes_of(record.library_folders);
  DroppedArms dropped = add_arm_record(std::move(record));
  dropped.absorb(add_arm_entry(name, generation, armed_at, snapshot_bytes));

  ArmReply reply{name, generation, std::nullopt, std::move(dropped)};
  if (has_items) reply.copy_folder = copy::resolve_copy_folder(options.copy_dir);
  return reply;
}

}  // namespace

std::string drop_arm(const std::optional<std::string>& arm, std::optional<nlohmann::json> items,
                     const nlohmann::json* options) {
  if (!api::host_available()) return error_answer(ErrorCode::HostError, api::too_old_message());
  const place::SendOptions read_options = place::read_options(options);
  if (auto refused = place::refused_folders(read_options)) return error_answer(ErrorCode::BadRequest, *refused);
  if (const auto at = items ? place::first_long_path(*items) : std::nullopt) {
    return error_answer(ErrorCode::BadRequest, place::too_long_member(fmt::format("items[{}].path", *at)));
  }
  const std::size_t count = items ? items->size() : 0;

  // The copy job reads the items: the snapshot needs only whether there are any.
  auto reply = core::run_on_main<std::expected<ArmReply, std::string>>(
      [given = arm, job_options = read_options, has_items = count > 0] {
        return arm_job(given, job_options, has_items);
      });
  if (reply.kind != core::ReplyKind::Done) return reply_error_answer(reply.kind, reply.failure);
  if (!*reply.value) return error_answer(ErrorCode::HostError, reply.value->error());
  ArmReply armed = std::move(**reply.value);

  // The copies start once the answer is written, so that neither handing them to a thread nor
  // the copies themselves hold it up. Letting go of the arms this one pushed out (their claims,
  // a log line) is no part of the answer either: the copy job does it first.
  // What write_answer makes of {"ok":true,"result":{"arm":…,"copies":null}}, without the value
  // tree: on a thread just woken from the wait above, building one took longer than the rest.
  std::string answer = R"({"ok":true,"result":{"arm":)" + protocol::json_string(armed.name) + R"(,"copies":null}})";
  protocol::after_answer([input = copy::CopyJobInput{.arm = std::move(armed.name),
                                                     .generation = armed.generation,
                                                     .sent_items = items ? std::move(*items) : nlohmann::json(),
                                                     .forbidden = read_options.forbidden_dirs,
                                                     .copy_folder = std::move(armed.copy_folder),
                                                     .dropped = std::move(armed.dropped)}]() mutable {
    copy::start_copy_job(std::move(input));
  });
  return answer;
}

std::string drop_copies(const std::string& arm) {
  const std::optional<ArmReport> entry = find_arm_entry(arm);
  if (!entry) return error_answer(ErrorCode::BadRequest, fmt::format("unknown arm \"{}\"", arm));
  // What write_answer makes of {"ok":true,"result":{"copies":…,"done":…,"warnings":[…]}}, written
  // straight from the arm's shared result: an arm of millions of items would make a value tree
  // many times the answer.
  std::string answer = R"({"ok":true,"result":{"copies":)";
  if (!entry->done()) {
    answer += R"(null,"done":false,"warnings":[]}})";
    return answer;
  }
  const replace::ArmCopies& copies = *entry->copies;
  answer += '[';
  bool first = true;
  copies.slots.each([&](const std::string* copy) {
    if (!std::exchange(first, false)) answer += ',';
    answer += copy != nullptr ? protocol::json_string(*copy) : "null";
  });
  answer += R"(],"done":true,"warnings":[)";
  first = true;
  for (const std::string& warning : copies.warnings) {
    if (!std::exchange(first, false)) answer += ',';
    answer += protocol::json_string(warning);
  }
  answer += "]}}";
  return answer;
}

std::string drop_disarm(const std::string& arm) {
  if (!api::host_available()) return error_answer(ErrorCode::HostError, api::too_old_message());
  // Only the project is read on the main thread: a library folder on a share that does not
  // answer, or of thousands of names, must not hold REAPER up.
  auto reply = core::run_on_main<DisarmReply>([&arm]() -> DisarmReply {
    remove_arm_entries(arm);
    std::optional<ArmRecord> record = take_arm(arm);
    if (!record) return {};
    // The arm is over: what it offered is no longer claimed by it, but may be by others.
    record->claims.release();
    if (record->created_copies.empty()) return {};
    if (!can_list_takes()) {
      support::log_line("D&D のコピー: CountTakes / GetTake が無いので、用意したコピーは消さない");
      return {};
    }
    std::vector<std::string> names;
    for (const copy::CopyRecord& file : record->created_copies) names.push_back(file.path);
    DeletionScan scan = scan_for_deletion(names);
    return {std::move(record->created_copies), std::move(record->library_folders), std::move(record->armed_sources),
            std::move(scan)};
  });
  if (reply.kind != core::ReplyKind::Done) return reply_error_answer(reply.kind, reply.failure);
  DisarmReply& read = *reply.value;
  std::vector<std::string> warnings;
  std::size_t removed = 0;
  if (!read.created.empty()) {
    const std::vector<copy::CopyRecord> unused =
        find_unused_files(read.created, read.library_folders, read.armed_sources, read.scan.take_files);
    removed = copy::delete_unused_copies(read.scan.decided, unused, warnings);
  }
  return protocol::write_answer({{"ok", true}, {"result", {{"removed", removed}, {"warnings", protocol::answered_warnings(warnings)}}}});
}

}  // namespace tavrel::ops
