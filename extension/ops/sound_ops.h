#pragma once
// What the library ids in the projects are good for: "used_ids" (which sounds the open projects
// use), "show_in_project" (select and reveal the items of one sound), "relink" (give takes whose
// file went missing the library's file again) and "manifest" (the current project's sounds as
// rows), with the two actions "Write sound manifest" and "Select library sounds in project".
// The operations run on a connection thread; the dispatch has checked their members.
#include <string>

#include "protocol/sound_requests.h"

namespace tavrel::ops {

std::string run_used_ids();
std::string run_show_in_project(const protocol::ShowInProjectRequest& request);
std::string run_relink(const protocol::RelinkRequest& request);
std::string run_manifest();

// Main thread: the action bodies.
void write_manifest_action();
void select_library_items_action();

}  // namespace tavrel::ops
