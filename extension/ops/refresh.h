#pragma once
// "refresh": the names, notes and colours that items of the current project got from templates
// and the library's fields, redone with the fields Tavrel sends now, leaving every one the user
// changed since. One undo step "Tavrel: refresh".
#include <string>

#include "protocol/refresh_request.h"

namespace tavrel::ops {

std::string run_refresh(const protocol::RefreshRequest& request);

}  // namespace tavrel::ops
