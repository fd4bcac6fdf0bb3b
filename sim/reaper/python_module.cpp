// The stand-in's Python: a module's functions of the form an extension's generated wrapper has
// (scripts.h), run as written.
#include <cstdint>
#include <regex>
#include <sstream>

#include "scripts.h"

namespace reaper_sim {
namespace {

std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Splits at the commas outside parentheses and quotes.
std::vector<std::string> top_level(const std::string& text) {
  std::vector<std::string> out;
  std::string part;
  int depth = 0;
  char quote = 0;
  for (const char c : text) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(trim(part));
      part.clear();
      continue;
    }
    part += c;
  }
  if (!trim(part).empty()) out.push_back(trim(part));
  return out;
}

}  // namespace

std::expected<PythonFunction, std::string> python_function(const std::string& module, const std::string& name) {
  std::istringstream lines(module);
  std::vector<std::string> body;
  std::vector<std::string> parameters;
  bool found = false;
  const std::regex def(R"(^def\s+(\w+)\s*\(([^)]*)\)\s*:\s*$)");
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (found) {
      if (!line.empty() && line[0] != ' ' && line[0] != '\t') break;
      if (!trim(line).empty()) body.push_back(trim(line));
      continue;
    }
    if (std::regex_match(line, m, def) && m[1] == name) {
      found = true;
      parameters = top_level(m[2]);
    }
  }
  if (!found) return std::unexpected("NameError: name '" + name + "' is not defined");
  const auto refuse = [&](const std::string& line) {
    return std::unexpected("the stand-in's Python cannot run " + name + ": " + line);
  };

  PythonFunction f;
  std::vector<std::string> packed;
  std::string call, returned;
  for (const std::string& line : body) {
    std::smatch m;
    if (line.starts_with("\"\"\"")) continue;  // its help
    if (std::regex_match(line, m, std::regex(R"(^a\s*=\s*rpr_getfp\('(\w+)'\)$)"))) {
      f.c_name = m[1];
    } else if (std::regex_match(line, m, std::regex(R"(^f\s*=\s*CFUNCTYPE\((.*)\)\(a\)$)"))) {
      const std::vector<std::string> types = top_level(m[1]);
      if (types.empty()) return refuse(line);
      f.result = types[0];
      f.ctypes.assign(types.begin() + 1, types.end());
    } else if (std::regex_match(line, m, std::regex(R"(^t\s*=\s*\((.*)\)$)"))) {
      packed = top_level(m[1]);
    } else if (std::regex_match(line, m, std::regex(R"(^(r\s*=\s*)?f\((.*)\)$)"))) {
      call = line;
    } else if (std::regex_match(line, m, std::regex(R"(^return\s+(.*)$)"))) {
      returned = m[1];
    } else {
      return refuse(line);
    }
  }
  if (f.c_name.empty() || f.result.empty() || call.empty()) return refuse("no rpr_getfp, CFUNCTYPE or call");
  if (packed.size() != f.ctypes.size() || parameters.size() != f.ctypes.size()) {
    return refuse(std::to_string(parameters.size()) + " parameters, " + std::to_string(packed.size()) +
                  " packed, " + std::to_string(f.ctypes.size()) + " in CFUNCTYPE");
  }
  for (std::size_t i = 0; i < packed.size(); ++i) {
    const std::string& p = parameters[i];
    const std::string& pack = packed[i];
    if (pack == "rpr_packsc(" + p + ")") {
      f.packs.push_back("text");
    } else if (std::regex_match(pack, std::regex(R"(^rpr_packp\('[A-Za-z_]+\*',)" + p + R"(\)$)"))) {
      f.packs.push_back("object");
    } else if (pack == "c_byte(" + p + ")") {
      f.packs.push_back("byte");
    } else if (pack == "c_int(" + p + ")") {
      f.packs.push_back("int");
    } else if (pack == "c_double(" + p + ")") {
      f.packs.push_back("double");
    } else {
      return refuse(pack);
    }
  }
  // How the result is read must fit its C type, or Python would fail (bytes have no text of
  // their own, an integer no decode).
  const bool fits = (f.result == "None" && returned.empty() && !call.starts_with("r")) ||
                    (f.result == "c_char_p" && returned == "str(r.decode())") ||
                    ((f.result == "c_byte" || f.result == "c_int" || f.result == "c_double") && returned == "r") ||
                    (f.result == "c_uint64" && std::regex_match(returned, std::regex(R"(^rpr_unpackp\('[A-Za-z_]+\*',r\)$)")));
  if (!fits) return refuse("a " + f.result + " result read as '" + returned + "'");
  return f;
}

ScriptResult call_python_function(const PythonFunction& f, void* c_function, const std::vector<ScriptValue>& args) {
  ScriptResult r;
  if (c_function == nullptr) {
    r.error = "KeyError: '" + f.c_name + "' (no API_" + f.c_name + " is registered)";
    return r;
  }
  if (args.size() != f.ctypes.size()) {
    r.error = "TypeError: " + std::to_string(f.ctypes.size()) + " arguments expected, " + std::to_string(args.size()) +
              " given";
    return r;
  }
  std::vector<std::uintptr_t> registers;
  std::vector<std::string> texts;
  texts.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ScriptValue& v = args[i];
    const std::string& pack = f.packs[i];
    if (f.ctypes[i] == "c_double" || pack == "double") {
      r.error = "the stand-in's Python passes no double yet";
      return r;
    }
    if (pack == "text") {
      const auto* text = std::get_if<std::string>(&v);
      if (text == nullptr) {
        r.error = "TypeError: argument " + std::to_string(i + 1) + " must be str";
        return r;
      }
      registers.push_back(reinterpret_cast<std::uintptr_t>(texts.emplace_back(*text).c_str()));
    } else if (pack == "object") {
      // rpr_packp reads the pointer out of the object's text; None is no object.
      const auto* pointer = std::get_if<ScriptPointer>(&v);
      if (pointer == nullptr) {
        r.error = "TypeError: argument " + std::to_string(i + 1) + " is not a REAPER object";
        return r;
      }
      registers.push_back(reinterpret_cast<std::uintptr_t>(pointer->value));
    } else {
      const auto* integer = std::get_if<long long>(&v);
      const auto* boolean = std::get_if<bool>(&v);
      if (integer == nullptr && boolean == nullptr) {
        r.error = "TypeError: argument " + std::to_string(i + 1) + " must be int";
        return r;
      }
      registers.push_back(static_cast<std::uintptr_t>(integer != nullptr ? *integer : (*boolean ? 1 : 0)));
    }
  }
  if (f.result == "c_double" || registers.size() > 4) {
    r.error = "the stand-in's Python calls no function of this signature yet";
    return r;
  }
  // Every argument the module passes travels in an integer register on Windows x64, as ctypes
  // passes them; the result comes back in RAX, of which the C type keeps its width.
  std::uintptr_t raw = 0;
  const auto* a = registers.data();
  switch (registers.size()) {
    case 0:
      raw = reinterpret_cast<std::uintptr_t (*)()>(c_function)();
      break;
    case 1:
      raw = reinterpret_cast<std::uintptr_t (*)(std::uintptr_t)>(c_function)(a[0]);
      break;
    case 2:
      raw = reinterpret_cast<std::uintptr_t (*)(std::uintptr_t, std::uintptr_t)>(c_function)(a[0], a[1]);
      break;
    case 3:
      raw = reinterpret_cast<std::uintptr_t (*)(std::uintptr_t, std::uintptr_t, std::uintptr_t)>(c_function)(a[0], a[1],
                                                                                                            a[2]);
      break;
    default:
      raw = reinterpret_cast<std::uintptr_t (*)(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t)>(
          c_function)(a[0], a[1], a[2], a[3]);
      break;
  }
  r.called = true;
  if (f.result == "c_char_p") {
    const char* text = reinterpret_cast<const char*>(raw);
    if (text == nullptr) {
      r.error = "AttributeError: 'NoneType' object has no attribute 'decode'";
      return r;
    }
    r.value = std::string(text);
  } else if (f.result == "c_byte") {
    r.value = static_cast<long long>(static_cast<signed char>(raw & 0xFF));
  } else if (f.result == "c_int") {
    r.value = static_cast<long long>(static_cast<std::int32_t>(raw & 0xFFFFFFFF));
  } else if (f.result == "c_uint64") {
    r.value = ScriptPointer{reinterpret_cast<void*>(raw)};
  }
  return r;
}

}  // namespace reaper_sim
