#pragma once
// The copies of a drag-and-drop arm, made on a thread of their own so that "drop_arm" answers
// at once and Tavrel polls "drop_copies" until they are ready.
#include <windows.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "replace/drop_registry.h"

namespace tavrel::copy {

struct CopyJobInput {
  std::string arm;
  std::uint64_t generation = 0;  // of the arm the job was started for
  // The arm's items as sent (an array), or null. Read with read_item once the answer is out, so
  // that the answer never waits for reading them or letting go of them.
  nlohmann::json sent_items;
  std::vector<std::string> forbidden;
  // None when the arm has no items; else the copy folder or why there is none.
  std::optional<std::expected<std::string, std::string>> copy_folder;
  // The arms this one pushed out of the ledger, let go of on the job's thread before it starts.
  replace::DroppedArms dropped;
};

// The job's body: takes the arm's work, copies, records the new copies with the arm (which
// claims every copy it offers), stores the slots and warnings in the arm's entry, and deletes
// its own new copies that nothing uses when the arm was disarmed meanwhile. A job that fails
// unexpectedly still ends the arm's wait: done, no copies, and a warning. An arm pushed out
// before the job ran has no work left: nothing is copied.
// Not on the main thread: deleting asks it which files are in use.
void run_copy_job(const std::string& arm, std::uint64_t generation, std::size_t items);

// On the connection thread once the answer is out: lets go of the arms the arm pushed out, reads
// the items into the arm's work (the value tree goes), and runs the job on a worker
// ("reaper_tavrel-copies") without waiting for it. When no worker can take it, the arm's entry
// gets one empty slot per item and the warning instead.
void start_copy_job(CopyJobInput input);

namespace seams {
// Stands in for starting the thread (a test makes it fail); nullptr puts the real one back.
using ThreadStarter = std::expected<void, DWORD> (*)(std::wstring description, std::move_only_function<void()> body);
void set_copy_thread_starter(ThreadStarter starter);
}  // namespace seams

}  // namespace tavrel::copy
