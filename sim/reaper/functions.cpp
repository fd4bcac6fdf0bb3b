#include "functions.h"

#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "host.h"

namespace reaper_sim {

int Impl::ShowMessageBox(const char* msg, const char* title, int type) {
  Host::current().require_main_thread("ShowMessageBox");
  return Host::current().on_message_box(msg, title, type);
}

void Impl::ShowConsoleMsg(const char* msg) {
  Host::current().require_main_thread("ShowConsoleMsg");
  Host::current().on_console(msg);
}

const char* Impl::GetAppVersion() {
  Host::current().require_main_thread("GetAppVersion");
  return Host::current().options().app_version.c_str();
}

const char* Impl::GetResourcePath() {
  Host::current().require_main_thread("GetResourcePath");
  const auto& path = Host::current().options().resource_path;
  return path ? path->c_str() : nullptr;
}

HWND Impl::GetMainHwnd() {
  Host::current().require_main_thread("GetMainHwnd");
  return Host::current().main_window();
}

bool Impl::AddExtensionsMainMenu() {
  Host::current().require_main_thread("AddExtensionsMainMenu");
  return true;
}

namespace {

#define SIM_INDEX(ret, name, params) index_##name,
enum FunctionIndex { TAVREL_HOST_REQUIRED(SIM_INDEX) TAVREL_HOST_OPTIONAL(SIM_INDEX) TAVREL_HOST_REGISTRATION(SIM_INDEX) };
#undef SIM_INDEX

#define SIM_NAME(ret, name, params) #name,
constexpr const char* kNames[] = {TAVREL_HOST_REQUIRED(SIM_NAME) TAVREL_HOST_OPTIONAL(SIM_NAME)
                                      TAVREL_HOST_REGISTRATION(SIM_NAME)};
#undef SIM_NAME

[[noreturn]] void not_built(const char* name) {
  std::fprintf(stderr, "reaper_sim: the extension called %s, which this stand-in does not implement yet\n", name);
  std::fflush(stderr);
  std::abort();
}

template <int Index, class Signature>
struct NotBuilt;

template <int Index, class R, class... Args>
struct NotBuilt<Index, R(Args...)> {
  static R call(Args...) { not_built(kNames[Index]); }
};

#define SIM_HAS(ret, name, params) \
  template <class I>               \
  concept has_##name = requires { &I::name; };
TAVREL_HOST_REQUIRED(SIM_HAS)
TAVREL_HOST_OPTIONAL(SIM_HAS)
TAVREL_HOST_REGISTRATION(SIM_HAS)
#undef SIM_HAS

template <class I>
std::map<std::string, void*> registry_of() {
  std::map<std::string, void*> out;
#define SIM_REGISTER(ret, name, params)                                                               \
  if constexpr (has_##name<I>) {                                                                      \
    static_assert(std::is_same_v<decltype(&I::name), ret(*) params>, #name " has the wrong type"); \
    out.emplace(#name, reinterpret_cast<void*>(&I::name));                                            \
  } else {                                                                                            \
    out.emplace(#name, reinterpret_cast<void*>(&NotBuilt<index_##name, ret params>::call));          \
  }
  TAVREL_HOST_REQUIRED(SIM_REGISTER)
  TAVREL_HOST_OPTIONAL(SIM_REGISTER)
  TAVREL_HOST_REGISTRATION(SIM_REGISTER)
#undef SIM_REGISTER
  return out;
}

}  // namespace

std::map<std::string, void*> build_registry() { return registry_of<Impl>(); }

}  // namespace reaper_sim
