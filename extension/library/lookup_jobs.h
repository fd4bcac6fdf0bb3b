#pragma once
// The bodies of the worker threads the two actions start. They reach REAPER only through the
// main-thread queue (message boxes, the console, the render job), never by waiting for it.
#include <functional>
#include <string>

#include "library/similar_request.h"

namespace tavrel::library {

// Runs body on a worker thread (an idle one, or a new one, never joined); first_log_line, when
// given, is written there before it. Main thread: when no thread can be started, writes the
// line, tells the user at once and gives false.
bool start_worker(std::move_only_function<void()> body, std::string first_log_line = {});

// Main thread: "Show in library" for this file, on a worker; false when the launcher is not
// known or no worker could start (the user has been told).
bool show_sound(const std::string& path);

// "Show in library".
void show_sound_job(const std::string& launcher, const std::string& path);

// "Find similar sounds": asks Tavrel whether it can analyse the file as it is, then searches
// with it or queues the render job.
void find_similar_job(const SimilarRequest& request);

// Hands a rendered file over to Tavrel, which deletes it and its folder when done. A failed
// hand-over removes them here.
void similar_after_render_job(const std::string& launcher, const std::string& rendered);

}  // namespace tavrel::library
