#include "replace/copy_job.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "copy/claims.h"
#include "copy/copies.h"
#include "core/main_queue.h"
#include "protocol/send_model.h"
#include "protocol/warnings.h"
#include "replace/drop_registry.h"
#include "replace/project_scan.h"
#include "support/guard.h"
#include "support/log.h"
#include "support/log_format.h"
#include "support/os_error.h"
#include "support/threads.h"
#include "support/win_path.h"

namespace tavrel::copy {
namespace {

std::atomic<seams::ThreadStarter> g_start_thread{&support::run_on_worker};

std::string for_log(std::string_view outside) { return support::outside_text(outside); }

// The sent items read compactly, and let go of; the folder and library folders moved along.
replace::ArmWork read_work(CopyJobInput& input) {
  replace::ArmWork work;
  work.forbidden = std::move(input.forbidden);
  work.copy_folder = std::move(input.copy_folder);
  if (!input.sent_items.is_array()) return work;
  work.items = input.sent_items.size();
  for (std::size_t i = 0; i < work.items; ++i) {
    auto item = place::read_item(input.sent_items[i]);
    if (item) {
      work.accepted_at.push_back(static_cast<std::uint32_t>(i));
      work.sources.append(item->path()).push_back('\0');
    } else if (work.rejected.size() < protocol::kMaxWarnings) {
      // No more are answered; the others are only counted.
      work.rejected.emplace_back(static_cast<std::uint32_t>(i),
                                 fmt::format("{}: {}", support::path_in_text(item.error().path), item.error().reason));
    } else {
      ++work.rejected_left_out;
    }
  }
  input.sent_items = nullptr;
  return work;
}

// The paths of the items that were read, each as sent once (they are what a deletion spares).
std::vector<std::string> accepted_sources(const replace::ArmWork& work) {
  std::vector<std::string> sources;
  for (std::size_t at = 0; at < work.sources.size();) {
    const std::size_t end = work.sources.find('\0', at);
    sources.emplace_back(work.sources, at, end - at);
    at = end + 1;
  }
  std::ranges::sort(sources);
  const auto [first, last] = std::ranges::unique(sources);
  sources.erase(first, last);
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

// Sets stored once the arm's entry has its result, so that a failure after that point does
// not overwrite it.
void copy_job_body(const std::string& arm, std::uint64_t generation, bool& stored) {
  std::optional<replace::ArmWork> work = replace::take_arm_work(arm, generation);
  if (!work) {
    support::log_fmt("drop_arm {}: コピーの前に arm が押し出されたか期限が切れたので、コピーしない", for_log(arm));
    return;
  }
  CopyJobInput input{.arm = arm,
                     .generation = generation,
                     .forbidden = std::move(work->forbidden),
                     .copy_folder = std::move(work->copy_folder)};
  protocol::WarningList warnings;
  std::optional<std::string> folder;
  if (input.copy_folder) {
    if (!*input.copy_folder) {
      warnings.add("copy failed: " + input.copy_folder->error());
    } else if (const auto library = find_library_folder(**input.copy_folder, input.forbidden)) {
      warnings.add(fmt::format("the copy destination {} is inside a library folder ({}); nothing was copied",
                               **input.copy_folder, *library));
    } else {
      folder = **input.copy_folder;
    }
  }

  replace::CopySlots slots(work->items);
  std::vector<CopyRecord> created;
  CopyCache cache;
  Claims claims;  // every copy the arm will offer, from the moment the job has it
  std::size_t filled = 0;
  // The usable items and the unusable ones, merged back into request order.
  auto rejected = work->rejected.begin();
  std::size_t source_at = 0;
  for (const std::uint32_t i : work->accepted_at) {
    for (; rejected != work->rejected.end() && rejected->first < i; ++rejected) warnings.add(rejected->second);
    const std::size_t end = work->sources.find('\0', source_at);
    const std::string source = work->sources.substr(source_at, end - source_at);
    source_at = end + 1;
    if (!folder) continue;
    auto outcome = copy_into_folder(source, folder, cache, &claims);
    if (!outcome) {
      warnings.add(fmt::format("{}: {}", support::path_in_text(source), outcome.error()));
      continue;
    }
    if (!outcome->existed) created.push_back({outcome->path, outcome->key.id, outcome->size});
    slots.fill(i, std::move(outcome->path));
    ++filled;
  }
  for (; rejected != work->rejected.end(); ++rejected) warnings.add(rejected->second);
  warnings.count_more(work->rejected_left_out);
  std::vector<std::string> sources = accepted_sources(*work);
  const std::size_t items = work->items;
  work.reset();

  // Only the ledger's record lets a later disarm or replacement delete a copy; without it the
  // new copies are left alone for good. The record also holds the arm's claims from now on.
  const std::size_t record_bytes = replace::bytes_of(created) + replace::bytes_of(sources);
  const bool kept =
      claims.size() > 0 && replace::record_created_copies(input.arm, input.generation, created, sources, claims);
  const bool recorded = kept && !created.empty();
  std::vector<std::string> answered = warnings.answered();
  replace::StoredCopies result = replace::store_copy_result(
      input.arm, input.generation, replace::ArmCopies{std::move(slots), answered}, record_bytes);
  const bool disarmed = !result.stored;
  stored = !disarmed;
  if (disarmed) {
    claims.release();  // the arm is over, and with it what it offered
    if (!created.empty()) delete_own_copies(input, sources, created, answered);
  } else if (!created.empty() && !recorded) {
    support::log_fmt("drop_arm {}: 控えが無いので新しいコピー {} 件は記録しない (消さない)", for_log(input.arm),
                     created.size());
  }
  support::log_fmt("drop_arm {}: 項目 {} 件、コピー {} 件 (新しく作った {} 件)、disarm 済み {}", for_log(input.arm),
                   items, filled, created.size(), disarmed ? "true" : "false");
  for (const std::string& warning : answered) {
    support::log_fmt("drop_arm {}: warning: {}", for_log(input.arm), for_log(warning));
  }
}

}  // namespace

namespace seams {
void set_copy_thread_starter(ThreadStarter starter) {
  g_start_thread.store(starter != nullptr ? starter : &support::run_on_worker);
}
}  // namespace seams

void run_copy_job(const std::string& arm, std::uint64_t generation, std::size_t items) {
  bool stored = false;
  std::string failure;
  const bool finished =
      support::guard([&] { copy_job_body(arm, generation, stored); }, [&](std::string_view text) { failure = text; });
  if (finished) return;
  support::log_fmt("drop_arm {}: コピーの仕事で panic を止めた: {}", for_log(arm), failure);
  // Without this the arm would answer "done": false for as long as it lives.
  if (!stored) {
    support::guard(
        [&] {
          const replace::StoredCopies ended = replace::store_copy_result(
              arm, generation,
              replace::ArmCopies{replace::CopySlots(items), {"copying stopped by an unexpected failure: " + failure}});
        },
        [](std::string_view) {});
  }
}

void start_copy_job(CopyJobInput input) {
  { const replace::DroppedArms dropped = std::move(input.dropped); }
  const std::string arm = input.arm;
  const std::uint64_t generation = input.generation;
  replace::ArmWork work = read_work(input);
  const std::size_t items = work.items;
  { const replace::DroppedArms pushed_out = replace::stash_arm_work(arm, generation, std::move(work)); }
  const auto started = g_start_thread.load()(L"reaper_tavrel-copies",
                                             [arm, generation, items] { run_copy_job(arm, generation, items); });
  if (started) return;
  const std::string error = support::os_error(started.error());
  support::log_fmt("drop_arm {}: コピーのスレッドを作れない: {}", for_log(arm), error);
  { const std::optional<replace::ArmWork> unused = replace::take_arm_work(arm, generation); }
  const replace::StoredCopies ended = replace::store_copy_result(
      arm, generation, replace::ArmCopies{replace::CopySlots(items), {"could not start copying: " + error}});
}

}  // namespace tavrel::copy
