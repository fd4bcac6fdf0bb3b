/*
 * Makes the copies for one arm on a separate thread and hands the result to the drop registry.
 * start_copy_job moves the input into that thread, where run_copy_job settles the folder, then
 * copies item by item into one slot per item. Files it newly wrote go to the ledger before the
 * result is stored. If no thread starts, a result with only empty slots is stored instead.
 */
#include "copy/copy_job.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "copy/copies.h"
#include "replace/drop_registry.h"
#include "support/log.h"
#include "support/log_format.h"
#include "support/os_error.h"
#include "support/threads.h"

namespace tavrel::copy {
namespace {

// Atomic, so that swapping the starter does not race with the load in start_copy_job.
std::atomic<seams::ThreadStarter> g_start_thread{&support::start_thread};

std::string for_log(std::string_view outside) { return support::outside_text(outside); }

}  // namespace

namespace seams {
void set_copy_thread_starter(ThreadStarter starter) {
  g_start_thread.store(starter != nullptr ? starter : &support::start_thread);
}
}  // namespace seams

void run_copy_job(CopyJobInput input) {
  std::vector<std::string> warnings;
  std::optional<std::string> folder;
  // Without a copy_folder, folder stays empty and no warning is given; an error in its place, or a
  // library folder, leaves it empty with one.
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

  replace::CopySlots slots(input.items.size());
  std::vector<std::string> created;
  CopyCache cache;
  std::size_t filled = 0;
  // Slot i belongs to item i, so a skipped item keeps its empty slot: with a rejected first item
  // and two good ones, slots 1 and 2 are filled and slot 0 is not.
  for (std::size_t i = 0; i < input.items.size(); ++i) {
    if (const auto* rejected = std::get_if<place::ItemFailure>(&input.items[i])) {
      warnings.push_back(fmt::format("{}: {}", rejected->path, rejected->reason));
      continue;
    }
    // Tested after the rejection, so rejected items are still reported when nothing can be copied.
    if (!folder) continue;
    const std::string& source = std::get<std::string>(input.items[i]);
    auto outcome = copy_into_folder(source, folder, cache);
    if (!outcome) {
      warnings.push_back(fmt::format("{}: {}", source, outcome.error()));
      continue;
    }
    // Has to come before the move below, which empties outcome->path. Reused files are left out,
    // since this job did not write them.
    if (!outcome->existed) created.push_back(outcome->path);
    slots[i] = std::move(outcome->path);
    ++filled;
  }

  // Only the ledger's record lets a later disarm or replacement delete a copy; without it the
  // new copies are left alone for good.
  const bool recorded = !created.empty() && replace::record_created_copies(input.arm, created);
  const bool disarmed = !replace::store_copy_result(input.arm, slots, warnings);
  if (disarmed) {
    // The arm was ended while copying: nothing can use these files, and nobody else knows them.
    delete_unused_copies(created, warnings);
  } else if (!created.empty() && !recorded) {
    support::log_fmt("drop_arm {}: 控えが無いので新しいコピー {} 件は記録しない (消さない)", for_log(input.arm),
                     created.size());
  }
  support::log_fmt("drop_arm {}: 項目 {} 件、コピー {} 件 (新しく作った {} 件)、disarm 済み {}", for_log(input.arm),
                   input.items.size(), filled, created.size(), disarmed ? "true" : "false");
  for (const std::string& warning : warnings) {
    support::log_fmt("drop_arm {}: warning: {}", for_log(input.arm), for_log(warning));
  }
}

void start_copy_job(CopyJobInput input) {
  // Taken before input is moved from; the failure path below still needs both.
  const std::string arm = input.arm;
  const std::size_t items = input.items.size();
  // The body owns the input only once the thread runs; a thread that never starts leaves it here.
  auto shared = std::make_shared<CopyJobInput>(std::move(input));
  const auto started =
      g_start_thread.load()(L"reaper_tavrel-copies", [shared]() mutable { run_copy_job(std::move(*shared)); });
  if (started) return;
  const std::string error = support::os_error(started.error());
  support::log_fmt("drop_arm {}: コピーのスレッドを作れない: {}", for_log(arm), error);
  replace::store_copy_result(arm, replace::CopySlots(items), {"could not start copying: " + error});
}

}  // namespace tavrel::copy
