#pragma once
// "refresh": the library's fields of sounds anew, for the labels their items got from templates.
// Pure: the request's members checked before anything runs.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "protocol/sound_meta.h"

namespace tavrel::protocol {

struct RefreshSound {
  std::string id;  // not empty
  place::MetaFields meta;
  bool operator==(const RefreshSound&) const = default;
};

struct RefreshRequest {
  std::vector<RefreshSound> items;  // an id's first entry only, in request order
};

// "items" (also read inside a "payload" object, as a send carries its items): an array of
// objects with a non-empty "id" string and a "meta" object, whose fields are read as a send
// reads them (values that are no text left out). The error is the bad_request message.
std::expected<RefreshRequest, std::string> read_refresh(const nlohmann::json& request);

inline constexpr const char* kRefreshItems =
    "refresh needs \"items\": an array of objects with a non-empty \"id\" string and a \"meta\" object";

}  // namespace tavrel::protocol
