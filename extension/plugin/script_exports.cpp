/*
 * Registers three host entries for each script function and hands the registrations to the caller,
 * which keeps them in place by holding the vector.
 */
#include "plugin/script_exports.h"

#include <string>

#include "ops/script_api.h"
#include "support/log.h"

namespace tavrel::plugin {

std::vector<core::Registration> register_script_functions() {
  int count = 0;
  const ops::ScriptFunction* functions = ops::script_functions(&count);
  std::vector<core::Registration> out;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const ops::ScriptFunction& f = functions[i];
    const std::string name = f.name;
    out.emplace_back("API_" + name, f.function);
    out.emplace_back("APIdef_" + name, const_cast<char*>(f.definition));
    out.emplace_back("APIvararg_" + name, reinterpret_cast<void*>(f.vararg));
    // Checks the three entries just added: for the second function, indexes 3 to 5. Failures are
    // counted per entry, so one function can add 3.
    for (std::size_t r = out.size() - 3; r < out.size(); ++r) failed += out[r].result() == 0 ? 1 : 0;
  }
  support::log_fmt("スクリプト関数: {} 個を登録した (失敗 {})", count, failed);
  return out;
}

}  // namespace tavrel::plugin
