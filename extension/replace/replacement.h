#pragma once
// A "send" that replaces what REAPER inserted for a drag from Tavrel: it waits until REAPER's
// insert has landed, checks that it is exactly the armed drop, undoes it and places Tavrel's
// sounds where REAPER had put its items, as one "Tavrel: send" step. When any check fails,
// REAPER's insert stays as it is.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "copy/copies.h"
#include "place/item.h"
#include "protocol/send_model.h"

namespace tavrel::replace {

// Connection thread: polls the main thread in short jobs until REAPER's insert has landed;
// about 3 s without a dialog, up to 120 s while REAPER shows one. Never fails the send.
void wait_for_drop(const place::SendRequest& request);

// Main thread, inside the placement job. all_prepared: every item of the request was read,
// copied and prepared. Fills placed, failed, warnings, replaced and reaper_copies.
void replace_reaper_drop(const place::SendRequest& request, std::vector<place::PreparedSound>& prepared,
                         bool all_prepared, place::SendResult& result);

// Any thread but the main one, after the placement job: of REAPER's copies, those to delete. Never
// a file from before the arm, one Tavrel sent, one outside the media folder or in a library folder,
// or one a take of an open project plays.
std::vector<copy::CopyRecord> reapers_unused_copies(const place::SendRequest& request,
                                                    const place::ReaperCopies& copies);

namespace seams {
// Stands in for reading a file's creation time (100 ns since 1601): Wine reports the last-write
// time instead, so a file rewritten after arming would look new there. nullptr: the real call.
using CreationTimeFn = std::optional<std::int64_t> (*)(const std::wstring& path);
void set_creation_time(CreationTimeFn fn);
}  // namespace seams

}  // namespace tavrel::replace
