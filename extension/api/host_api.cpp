#include "api/host_api.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

namespace tavrel::api {
namespace {

// Written on the main thread during load, before any other thread of ours exists; read
// without locks afterwards (the atomic flags publish them).
HostRegistration g_registration;
std::atomic<bool> g_registration_bound{false};
HostApi g_host;
std::atomic<bool> g_host_bound{false};
HostApiOptional g_optional;
std::optional<std::string> g_missing_function;

std::mutex g_api_error_mutex;
std::string g_api_error;

template <class Fn>
Fn lookup(GetFuncFn get_func, const char* name) {
  return reinterpret_cast<Fn>(get_func(name));
}

}  // namespace

void bind_registration(int (*register_fn)(const char*, void*), GetFuncFn get_func) {
  if (g_registration_bound.load()) return;
  g_registration.Register = register_fn;
#define TAVREL_BIND(ret, name, params) g_registration.name = lookup<ret(*) params>(get_func, #name);
  TAVREL_HOST_REGISTRATION(TAVREL_BIND)
#undef TAVREL_BIND
  g_registration_bound.store(true);
}

const HostRegistration* registration() { return g_registration_bound.load() ? &g_registration : nullptr; }

std::expected<void, std::string> bind_required(GetFuncFn get_func) {
  HostApi table;
  const char* missing = nullptr;
#define TAVREL_BIND(ret, name, params)                        \
  if (missing == nullptr) {                                   \
    table.name = lookup<ret(*) params>(get_func, #name);      \
    if (table.name == nullptr) missing = #name;               \
  }
  TAVREL_HOST_REQUIRED(TAVREL_BIND)
#undef TAVREL_BIND
  if (missing != nullptr) {
    if (!g_missing_function) g_missing_function = missing;
    const std::lock_guard lock(g_api_error_mutex);
    g_api_error = fmt::format("missing {}", missing);
    return std::unexpected(std::string(missing));
  }
  g_host = table;
  g_host_bound.store(true);
  return {};
}

void bind_optional(GetFuncFn get_func) {
  if (!g_host_bound.load()) return;
#define TAVREL_BIND(ret, name, params) g_optional.name = lookup<ret(*) params>(get_func, #name);
  TAVREL_HOST_OPTIONAL(TAVREL_BIND)
#undef TAVREL_BIND
}

bool host_available() { return g_host_bound.load(); }

const HostApi& host() { return g_host; }

const HostApiOptional& optional_host() { return g_optional; }

std::string api_error() {
  const std::lock_guard lock(g_api_error_mutex);
  return g_api_error;
}

std::optional<std::string> missing_function() { return g_missing_function; }

std::string too_old_message() {
  return fmt::format("this REAPER is too old for the Tavrel extension (missing {}); update REAPER",
                     g_missing_function.value_or(""));
}

}  // namespace tavrel::api
