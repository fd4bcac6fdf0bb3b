#pragma once
#include <chrono>
#include <string>

#include "library/similar_request.h"

namespace tavrel::library {

// A main-thread job: renders the selected item (only the selected part when the time
// selection cuts it) into a fresh folder under the user's temporary folder, with the
// project's render settings changed for the render and put back exactly afterwards, and hands
// the one file it produced to a worker that gives it to Tavrel.
void render_job(const SimilarRequest& request);

// Render folders older than this are left over: a crash, or a Tavrel that never took its file.
inline constexpr std::chrono::hours kRenderFolderAge{24};

// Removes the render folders under the temporary folder's "tavrel-render" that this extension
// made more than kRenderFolderAge ago, with their files: only folders named as renders name
// them (by the time in the name), holding nothing but files, and none whose hand-over to Tavrel
// is still under way in this process. Any thread but the main one: it asks only the file system.
void remove_old_render_folders();

// A render folder from its making until its hand-over to Tavrel has ended;
// remove_old_render_folders never takes it meanwhile.
void hold_render_folder(const std::wstring& folder);
void let_go_of_render_folder(const std::wstring& folder);

}  // namespace tavrel::library
