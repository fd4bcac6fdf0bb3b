#include "api/host_api.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

namespace tavrel::api {
namespace {

// Written on the main thread during load, before any other thread of ours exists; read
// without locks afterwards (the atomic flags publish them). Never destroyed: threads that
// outlive the unload still read the tables.
struct HostTables {
  HostRegistration registration;
  std::atomic<bool> registration_bound{false};
  HostApi host;
  std::atomic<bool> host_bound{false};
  HostApiOptional optional;
  std::optional<std::string> missing_function;

  std::mutex api_error_mutex;
  std::string api_error;
};
HostTables& tables() {
  static auto* const record = new HostTables;
  return *record;
}

template <class Fn>
Fn lookup(GetFuncFn get_func, const char* name) {
  return reinterpret_cast<Fn>(get_func(name));
}

}  // namespace

void bind_registration(int (*register_fn)(const char*, void*), GetFuncFn get_func) {
  if (tables().registration_bound.load()) return;
  tables().registration.Register = register_fn;
  tables().registration.GetFunc = get_func;
#define TAVREL_BIND(ret, name, params) tables().registration.name = lookup<ret(*) params>(get_func, #name);
  TAVREL_HOST_REGISTRATION(TAVREL_BIND)
#undef TAVREL_BIND
  tables().registration_bound.store(true);
}

const HostRegistration* registration() { return tables().registration_bound.load() ? &tables().registration : nullptr; }

std::expected<void, std::string> bind_required(GetFuncFn get_func) {
  HostApi table;
  const char* missing = nullptr;
#define TAVREL_BIND(ret, name, params)                   \
  if (missing == nullptr) {                              \
    table.name = lookup<ret(*) params>(get_func, #name); \
    if (table.name == nullptr) missing = #name;          \
  }
  TAVREL_HOST_REQUIRED(TAVREL_BIND)
#undef TAVREL_BIND
  if (missing != nullptr) {
    if (!tables().missing_function) tables().missing_function = missing;
    const std::lock_guard lock(tables().api_error_mutex);
    tables().api_error = fmt::format("missing {}", missing);
    return std::unexpected(std::string(missing));
  }
  tables().host = table;
  tables().host_bound.store(true);
  return {};
}

void bind_optional(GetFuncFn get_func) {
  if (!tables().host_bound.load()) return;
#define TAVREL_BIND(ret, name, params) tables().optional.name = lookup<ret(*) params>(get_func, #name);
  TAVREL_HOST_OPTIONAL(TAVREL_BIND)
#undef TAVREL_BIND
}

bool host_available() { return tables().host_bound.load(); }

const HostApi& host() { return tables().host; }

const HostApiOptional& optional_host() { return tables().optional; }

std::string api_error() {
  const std::lock_guard lock(tables().api_error_mutex);
  return tables().api_error;
}

std::optional<std::string> missing_function() { return tables().missing_function; }

std::string too_old_message() {
  return fmt::format("this REAPER is too old for the Tavrel extension (missing {}); update REAPER",
                     tables().missing_function.value_or(""));
}

}  // namespace tavrel::api
