#include "scripts.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>

namespace reaper_sim {
namespace {

// The types ReaScript passes, as REAPER's own function list spells them.
const std::set<std::string, std::less<>> kObjectTypes = {
    "void*",          "ReaProject*",      "MediaTrack*",           "MediaItem*", "MediaItem_Take*",
    "TrackEnvelope*", "PCM_source*",      "AudioAccessor*",        "HWND",       "KbdSectionInfo*",
    "LICE_IBitmap*",  "joystick_device*", "IReaperControlSurface*"};

bool is_value_type(const std::string& t) { return t == "int" || t == "bool" || t == "double"; }
bool is_string_type(const std::string& t) { return t == "const char*" || t == "char*"; }
bool is_storage_type(const std::string& t) { return t == "int*" || t == "bool*" || t == "double*"; }
bool is_known_type(const std::string& t) {
  return is_value_type(t) || is_string_type(t) || is_storage_type(t) || kObjectTypes.contains(t);
}

bool identifier(const std::string& s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (const char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    out.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) return out;
    from = comma + 1;
  }
}

bool ends_with(const std::string& s, const std::string& suffix) { return s.ends_with(suffix); }

enum class Direction { In, Out, InOut, Size };

struct Role {
  Direction direction = Direction::In;
  bool optional = false;
  bool need_big = false;
};

// What a name says about its argument: "...Optional" may be left out, "...NeedBig" is a buffer
// without a size, "...Out" is handed back, "...InOut" passed and handed back, "..._sz" is the
// size of the buffer before it.
Role role_of(const std::string& name) {
  Role role;
  if (ends_with(name, "_sz")) {
    role.direction = Direction::Size;
    return role;
  }
  std::string base = name;
  for (bool stripped = true; stripped;) {
    stripped = false;
    if (ends_with(base, "Optional")) {
      base.resize(base.size() - 8);
      role.optional = stripped = true;
    }
    if (ends_with(base, "NeedBig")) {
      base.resize(base.size() - 7);
      role.need_big = stripped = true;
    }
  }
  if (ends_with(base, "InOut")) {
    role.direction = Direction::InOut;
  } else if (ends_with(base, "Out")) {
    role.direction = Direction::Out;
  }
  return role;
}

std::string type_name(const ScriptValue& v) {
  static const char* names[] = {"nil", "integer", "number", "boolean", "string", "object"};
  return names[v.index()];
}

}  // namespace

std::expected<ScriptDefinition, std::string> parse_script_definition(const char* text) {
  if (text == nullptr) return std::unexpected("no definition");
  // Four C strings one after another, as REAPER reads them.
  const char* fields[4];
  const char* at = text;
  for (const char*& field : fields) {
    field = at;
    at += std::strlen(at) + 1;
  }
  ScriptDefinition def;
  def.result = fields[0];
  def.help = fields[3];
  if (def.result != "void" && !is_known_type(def.result)) {
    return std::unexpected("the return type \"" + def.result + "\" is not one ReaScript knows");
  }
  const std::vector<std::string> types = split(fields[1]);
  const std::vector<std::string> names = split(fields[2]);
  if (types.size() != names.size()) {
    return std::unexpected(std::to_string(types.size()) + " argument types but " + std::to_string(names.size()) +
                           " argument names");
  }
  std::set<std::string> seen;
  for (std::size_t i = 0; i < types.size(); ++i) {
    const std::string& type = types[i];
    const std::string& name = names[i];
    if (!is_known_type(type)) return std::unexpected("the argument type \"" + type + "\" is not one ReaScript knows");
    if (!identifier(name)) return std::unexpected("\"" + name + "\" is not an argument name");
    if (!seen.insert(name).second) return std::unexpected("the argument name \"" + name + "\" comes twice");
    const Role role = role_of(name);
    if (role.direction == Direction::Size) {
      const std::string buffer = name.substr(0, name.size() - 3);
      if (type != "int" || i == 0 || names[i - 1] != buffer || types[i - 1] != "char*") {
        return std::unexpected("\"" + name + "\" must be an int right after char* " + buffer);
      }
    } else if (role.direction != Direction::In && !(type == "char*" || is_storage_type(type))) {
      return std::unexpected("\"" + name + "\" is handed back, so it must be char*, int*, bool* or double*");
    } else if (role.direction != Direction::In && type == "char*" && !role.need_big &&
               (i + 1 == names.size() || names[i + 1] != name + "_sz")) {
      return std::unexpected("the buffer \"" + name + "\" has no \"" + name + "_sz\" after it");
    }
    def.parameters.push_back({type, name});
  }
  return def;
}

ScriptResult call_script_function(const ScriptDefinition& def, ScriptVararg vararg,
                                  const std::vector<ScriptValue>& args, int buffer_size, const ObjectCheck& check) {
  constexpr std::size_t kGuard = 64;
  constexpr char kGuardByte = 0x5A;
  ScriptResult r;
  const std::size_t n = def.parameters.size();
  const bool double_result = def.result == "double";
  std::vector<void*> argv(n + (double_result ? 1 : 0), nullptr);
  // Storage REAPER lends for the call; deques keep the addresses put.
  std::deque<double> doubles;
  std::deque<int> ints;
  std::deque<bool> bools;
  std::deque<std::string> strings;
  std::deque<std::vector<char>> buffers;
  struct Output {
    const ScriptParameter* parameter;
    void* storage;
  };
  std::vector<Output> outputs;
  std::size_t next = 0;

  for (std::size_t i = 0; i < n && r.error.empty(); ++i) {
    const ScriptParameter& p = def.parameters[i];
    const Role role = role_of(p.name);
    if (role.direction == Direction::Size) {
      argv[i] = reinterpret_cast<void*>(static_cast<std::intptr_t>(buffer_size));
      continue;
    }
    ScriptValue value;
    if (role.direction != Direction::Out && next < args.size()) value = args[next++];
    const bool nil = std::holds_alternative<std::monostate>(value);
    if (nil && role.direction != Direction::Out && !role.optional) {
      r.error = "argument \"" + p.name + "\" is missing";
      break;
    }
    const auto wrong = [&] { r.error = "argument \"" + p.name + "\" (" + p.type + ") was given " + type_name(value); };
    const auto* integer = std::get_if<long long>(&value);
    const auto* number = std::get_if<double>(&value);
    const auto* boolean = std::get_if<bool>(&value);
    const auto* text = std::get_if<std::string>(&value);
    if (p.type == "int" || p.type == "bool") {
      long long v = 0;
      if (p.type == "bool" && boolean != nullptr) {
        v = *boolean ? 1 : 0;
      } else if (p.type == "int" && integer != nullptr) {
        v = *integer;
      } else if (p.type == "int" && number != nullptr && *number == std::floor(*number)) {
        v = static_cast<long long>(*number);
      } else if (!nil) {
        wrong();
        break;
      }
      if (v < INT32_MIN || v > INT32_MAX) {
        r.error = "argument \"" + p.name + "\" does not fit an int";
        break;
      }
      argv[i] = reinterpret_cast<void*>(static_cast<std::intptr_t>(v));
    } else if (p.type == "double") {
      if (nil) continue;  // an optional double left out is NULL
      if (integer == nullptr && number == nullptr) {
        wrong();
        break;
      }
      argv[i] = &doubles.emplace_back(integer != nullptr ? static_cast<double>(*integer) : *number);
    } else if (is_string_type(p.type) && role.direction == Direction::In) {
      if (nil) continue;
      if (text == nullptr) {
        wrong();
        break;
      }
      argv[i] = strings.emplace_back(*text).data();
    } else if (p.type == "char*") {  // a buffer lent for the call
      if (!nil && text == nullptr) {
        wrong();
        break;
      }
      std::vector<char>& buffer = buffers.emplace_back(static_cast<std::size_t>(buffer_size) + kGuard, kGuardByte);
      std::fill(buffer.begin(), buffer.begin() + buffer_size, '\0');
      if (text != nullptr)
        std::memcpy(buffer.data(), text->data(), std::min<std::size_t>(text->size(), buffer_size - 1));
      argv[i] = buffer.data();
      outputs.push_back({&p, buffer.data()});
    } else if (is_storage_type(p.type)) {
      if (!nil && integer == nullptr && number == nullptr && boolean == nullptr) {
        wrong();
        break;
      }
      const double v = integer != nullptr   ? static_cast<double>(*integer)
                       : number != nullptr  ? *number
                       : boolean != nullptr ? (*boolean ? 1.0 : 0.0)
                                            : 0.0;
      if (p.type == "int*") {
        argv[i] = &ints.emplace_back(static_cast<int>(v));
      } else if (p.type == "bool*") {
        argv[i] = &bools.emplace_back(v != 0);
      } else {
        argv[i] = &doubles.emplace_back(v);
      }
      if (role.direction != Direction::In) outputs.push_back({&p, argv[i]});
    } else {  // a REAPER object
      const auto* pointer = std::get_if<ScriptPointer>(&value);
      if (pointer == nullptr && !nil) {
        wrong();
        break;
      }
      if (pointer != nullptr && check) {
        if (std::string refused = check(p.type, *pointer); !refused.empty()) {
          r.error = "argument \"" + p.name + "\" (" + p.type + "): " + refused;
          break;
        }
      }
      argv[i] = pointer != nullptr ? pointer->value : nullptr;
    }
  }
  if (r.error.empty() && next < args.size()) {
    r.error = std::to_string(args.size()) + " arguments for " + std::to_string(next) + " parameters";
  }
  if (!r.error.empty()) return r;

  double* result_slot = double_result ? &doubles.emplace_back(0.0) : nullptr;
  if (double_result) argv[n] = result_slot;
  void* returned = vararg(argv.data(), static_cast<int>(argv.size()));
  r.called = true;

  const std::string& type = def.result;
  if (type == "void") {
    r.value = std::monostate{};
  } else if (type == "int") {
    r.value = static_cast<long long>(static_cast<int>(reinterpret_cast<std::intptr_t>(returned)));
  } else if (type == "bool") {
    r.value = reinterpret_cast<std::intptr_t>(returned) != 0;
  } else if (double_result) {
    if (returned != result_slot)
      r.faults.push_back("the double result did not come back through the slot REAPER lends");
    r.value = *result_slot;
  } else if (is_string_type(type)) {
    r.value = returned != nullptr ? ScriptValue(std::string(static_cast<const char*>(returned))) : ScriptValue();
  } else {
    r.value = ScriptPointer{returned};
  }

  for (const Output& out : outputs) {
    const std::string& t = out.parameter->type;
    if (t == "char*") {
      const char* bytes = static_cast<const char*>(out.storage);
      for (std::size_t g = 0; g < kGuard; ++g) {
        if (bytes[buffer_size + g] != kGuardByte) {
          r.faults.push_back("wrote past the " + std::to_string(buffer_size) + "-byte buffer \"" + out.parameter->name +
                             "\"");
          break;
        }
      }
      const void* nul = std::memchr(bytes, '\0', static_cast<std::size_t>(buffer_size));
      if (nul == nullptr) r.faults.push_back("left the buffer \"" + out.parameter->name + "\" without its NUL");
      const std::size_t length = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes)
                                                : static_cast<std::size_t>(buffer_size);
      r.outputs.emplace_back(std::string(bytes, length));
    } else if (t == "int*") {
      r.outputs.emplace_back(static_cast<long long>(*static_cast<int*>(out.storage)));
    } else if (t == "bool*") {
      r.outputs.emplace_back(*static_cast<bool*>(out.storage));
    } else {
      r.outputs.emplace_back(*static_cast<double*>(out.storage));
    }
  }
  return r;
}

}  // namespace reaper_sim
