#include "replace/copy_job.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <variant>
#include <vector>

#include "copy/claims.h"
#include "copy/copies.h"
#include "core/main_queue.h"
#include "protocol/send_model.h"
#include "replace/drop_registry.h"
#include "replace/project_scan.h"
#include "support/guard.h"
#include "support/log.h"
#include "support/log_format.h"
#include "support/os_error.h"
#include "support/threads.h"

namespace tavrel::copy {
namespace {

std::atomic<seams::ThreadStarter> g_start_thread{&support::run_on_worker};

std::string for_log(std::string_view outside) { return support::outside_text(outside); }

// In request order: a source path, or an item that was rejected when it was read.
using JobItems = std::vector<std::variant<std::string, place::ItemFailure>>;

// The sent items read, and let go of.
JobItems read_items(nlohmann::json& sent) {
  JobItems items;
  if (!sent.is_array()) return items;
  items.reserve(sent.size());
  for (const nlohmann::json& element : sent) {
    auto item = place::read_item(element);
    if (item) {
      items.emplace_back(std::string(item->path()));
    } else {
      items.emplace_back(std::move(item.error()));
    }
  }
  sent = nullptr;
  return items;
}

// The paths of the items that were read, each as sent.
std::vector<std::string> accepted_sources(const JobItems& items) {
  std::vector<std::string> sources;
  for (const auto& item : items) {
    if (const auto* path = std::get_if<std::string>(&item)) sources.push_back(*path);
  }
  return sources;
}

std::vector<std::string> paths_of(const std::vector<CopyRecord>& files) {
  std::vector<std::string> paths;
  for (const CopyRecord& file : files) paths.push_back(file.path);
  return paths;
}

// The new copies of an arm that ended while they were made. Another request may have reused
// them meanwhile, so they go by the same rule as every other deletion: REAPER's main thread
// only reads which files the open projects play, this thread compares them with the copies, and
// the claim ledger keeps those in use elsewhere or ever played.
void delete_own_copies(const CopyJobInput& input, const std::vector<std::string>& sources,
                       const std::vector<CopyRecord>& created, std::vector<std::string>& warnings) {
  auto reply = core::run_on_main<std::optional<replace::DeletionScan>>(
      [names = paths_of(created)]() -> std::optional<replace::DeletionScan> {
        if (!replace::can_list_takes()) return std::nullopt;
        return replace::scan_for_deletion(names);
      });
  if (reply.kind != core::ReplyKind::Done) {
    support::log_fmt("drop_arm {}: 使われているか確かめられないので、新しいコピー {} 件は消さない: {}",
                     for_log(input.arm), created.size(), core::reply_text(reply.kind, reply.failure));
    return;
  }
  if (!*reply.value) {
    support::log_line("D&D のコピー: CountTakes / GetTake が無いので、用意したコピーは消さない");
    return;
  }
  const replace::DeletionScan& scan = **reply.value;
  delete_unused_copies(scan.decided, replace::find_unused_files(created, input.forbidden, sources, scan.take_files),
                       warnings);
}

std::size_t item_count(const CopyJobInput& input) { return input.sent_items.is_array() ? input.sent_items.size() : 0; }

// Sets stored once the arm's entry has its result, so that a failure after that point does
// not overwrite it.
void copy_job_body(CopyJobInput input, bool& stored) {
  { const replace::DroppedArms dropped = std::move(input.dropped); }
  const JobItems items = read_items(input.sent_items);
  std::vector<std::string> warnings;
  std::optional<std::string> folder;
  if (input.copy_folder) {
    if (!*input.copy_folder) {
      warnings.push_back("copy failed: " + input.copy_folder->error());
    } else if (const auto library = find_library_folder(**input.copy_folder, input.forbidden)) {
      warnings.push_back(fmt::format("the copy destination {} is inside a library folder ({}); nothing was copied",
                                     **input.copy_folder, *library));
    } else {
      folder = **input.copy_folder;
    }
  }

  replace::CopySlots slots(items.size());
  std::vector<CopyRecord> created;
  CopyCache cache;
  Claims claims;  // every copy the arm will offer, from the moment the job has it
  std::size_t filled = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const auto* rejected = std::get_if<place::ItemFailure>(&items[i])) {
      warnings.push_back(fmt::format("{}: {}", rejected->path, rejected->reason));
      continue;
    }
    if (!folder) continue;
    const std::string& source = std::get<std::string>(items[i]);
    auto outcome = copy_into_folder(source, folder, cache, &claims);
    if (!outcome) {
      warnings.push_back(fmt::format("{}: {}", source, outcome.error()));
      continue;
    }
    if (!outcome->existed) created.push_back({outcome->path, outcome->key.id, outcome->size});
    slots[i] = std::move(outcome->path);
    ++filled;
  }

  // Only the ledger's record lets a later disarm or replacement delete a copy; without it the
  // new copies are left alone for good. The record also holds the arm's claims from now on.
  const bool kept = claims.size() > 0 && replace::record_created_copies(input.arm, input.generation, created,
                                                                        accepted_sources(items), claims);
  const bool recorded = kept && !created.empty();
  const bool disarmed = !replace::store_copy_result(input.arm, input.generation, slots, warnings);
  stored = !disarmed;
  if (disarmed) {
    claims.release();  // the arm is over, and with it what it offered
    if (!created.empty()) delete_own_copies(input, accepted_sources(items), created, warnings);
  } else if (!created.empty() && !recorded) {
    support::log_fmt("drop_arm {}: 控えが無いので新しいコピー {} 件は記録しない (消さない)", for_log(input.arm),
                     created.size());
  }
  support::log_fmt("drop_arm {}: 項目 {} 件、コピー {} 件 (新しく作った {} 件)、disarm 済み {}", for_log(input.arm),
                   items.size(), filled, created.size(), disarmed ? "true" : "false");
  for (const std::string& warning : warnings) {
    support::log_fmt("drop_arm {}: warning: {}", for_log(input.arm), for_log(warning));
  }
}

}  // namespace

namespace seams {
void set_copy_thread_starter(ThreadStarter starter) {
  g_start_thread.store(starter != nullptr ? starter : &support::run_on_worker);
}
}  // namespace seams

void run_copy_job(CopyJobInput input) {
  const std::string arm = input.arm;
  const std::uint64_t generation = input.generation;
  const std::size_t items = item_count(input);
  bool stored = false;
  std::string failure;
  const bool finished = support::guard([&] { copy_job_body(std::move(input), stored); },
                                       [&](std::string_view text) { failure = text; });
  if (finished) return;
  support::log_fmt("drop_arm {}: コピーの仕事で panic を止めた: {}", for_log(arm), failure);
  // Without this the arm would answer "done": false for as long as it lives.
  if (!stored) {
    support::guard(
        [&] {
          replace::store_copy_result(arm, generation, replace::CopySlots(items),
                                     {"copying stopped by an unexpected failure: " + failure});
        },
        [](std::string_view) {});
  }
}

void start_copy_job(CopyJobInput input) {
  const std::string arm = input.arm;
  const std::uint64_t generation = input.generation;
  const std::size_t items = item_count(input);
  // The body owns the input only once the thread runs; a thread that never starts leaves it here.
  auto shared = std::make_shared<CopyJobInput>(std::move(input));
  const auto started =
      g_start_thread.load()(L"reaper_tavrel-copies", [shared]() mutable { run_copy_job(std::move(*shared)); });
  if (started) return;
  const std::string error = support::os_error(started.error());
  support::log_fmt("drop_arm {}: コピーのスレッドを作れない: {}", for_log(arm), error);
  replace::store_copy_result(arm, generation, replace::CopySlots(items), {"could not start copying: " + error});
}

}  // namespace tavrel::copy
