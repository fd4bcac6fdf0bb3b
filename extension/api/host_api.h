#pragma once
// The three process-wide tables of host functions, bound once at load and read-only after.
#include <expected>
#include <optional>
#include <string>

#include "api/host_functions.h"

namespace tavrel::api {

#define TAVREL_API_FIELD(ret, name, params) ret(*name) params = nullptr;

struct HostApi {
  TAVREL_HOST_REQUIRED(TAVREL_API_FIELD)
};

struct HostApiOptional {
  TAVREL_HOST_OPTIONAL(TAVREL_API_FIELD)
};

using GetFuncFn = void* (*)(const char* name);

struct HostRegistration {
  int (*Register)(const char* name, void* infostruct) = nullptr;
  // REAPER's GetFunc itself, for what must work with a REAPER too old for the host table.
  GetFuncFn GetFunc = nullptr;
  TAVREL_HOST_REGISTRATION(TAVREL_API_FIELD)
};

#undef TAVREL_API_FIELD

inline constexpr int kRequiredCount = 57;
inline constexpr int kOptionalCount = 38;

#define TAVREL_API_ONE(ret, name, params) +1
static_assert(kRequiredCount == 0 TAVREL_HOST_REQUIRED(TAVREL_API_ONE), "kRequiredCount is the list's length");
static_assert(kOptionalCount == 0 TAVREL_HOST_OPTIONAL(TAVREL_API_ONE), "kOptionalCount is the list's length");
#undef TAVREL_API_ONE

// Register and AddExtensionsMainMenu, bound first at load. Recorded once per process; later calls
// leave the first record in place.
void bind_registration(int (*register_fn)(const char*, void*), GetFuncFn get_func);
const HostRegistration* registration();

// All 57 or none. On the first absent name, records api_error ("missing X") and
// missing_function, and returns the name.
std::expected<void, std::string> bind_required(GetFuncFn get_func);

// Looked up only once the required table is complete; nulls are kept.
void bind_optional(GetFuncFn get_func);

// True once every required function was bound. Every caller of host() checks this first.
bool host_available();
const HostApi& host();
const HostApiOptional& optional_host();

// "missing <name>", empty when nothing is missing.
std::string api_error();
std::optional<std::string> missing_function();

// "this REAPER is too old for the Tavrel extension (missing X); update REAPER".
std::string too_old_message();

}  // namespace tavrel::api
