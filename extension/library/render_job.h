#pragma once
#include "library/similar_request.h"

namespace tavrel::library {

// A main-thread job: renders the selected item (only the selected part when the time
// selection cuts it) into a fresh folder under the user's temporary folder, with the
// project's render settings changed for the render and put back exactly afterwards, and hands
// the one file it produced to a worker that gives it to Tavrel.
void render_job(const SimilarRequest& request);

}  // namespace tavrel::library
