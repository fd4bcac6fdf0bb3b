#pragma once
// Functions an extension exports to scripts (Lua, EEL, Python), as REAPER keeps and calls them.
//
// For a function NAME an extension registers (SDK reaper_plugin.h, doc):
//   "API_NAME"        the C function; other extensions get it with GetFunc("NAME");
//   "APIdef_NAME"     its definition: four NUL-separated fields, the return type, the argument
//                     types (comma-separated), the argument names (comma-separated) and help,
//                     e.g. "double\0char*,int\0str,flag\0help text";
//   "APIvararg_NAME"  void* (*)(void** arglist, int numparms), which scripts call;
// and removes each with "-" and the same pointer. There is no "APIfunc_" registration.
//
// How values travel through the vararg form (doc: "integer as (void *)(INT_PTR) intval, double
// as (void *)&some_double_in_memory, pointers directly as pointers (can be NULL, especially if
// Optional)"; numparms counts "NULL pointers for any unspecified optional parameters"; code:
// SWS's generated varargs, ReaPack and ReaImGui):
// - an int or bool argument is (void*)(INT_PTR)value; a double argument a pointer to the double
//   (NULL for an optional one left out, which SWS checks); a string a NUL-terminated UTF-8
//   const char*; a REAPER object its pointer;
// - an int or bool result comes back as (void*)(INT_PTR)value, a pointer or a const char* as
//   it is; a double result is written to the double the slot after the arguments points to
//   (numparms counts that slot) and that pointer is returned (SWS reads arglist[numparms-1],
//   ReaImGui argv[argc-1]);
// - arguments named ...Out are not passed by a script but handed back after the result, an
//   ...InOut one both; a char* buffer is followed by "int <its name>_sz", the size REAPER lends
//   (REAPER's own functions and ReaPack's follow this naming; the Lua form). Arguments named
//   ...Optional may be left out.
// REAPER keeps the pointers it is given (inf: every public extension hands it static data).
//
// Our choices where REAPER's behaviour is not known, each so that a mistake shows: a function is
// callable from scripts only when all three are registered; a definition that breaks the form,
// one that changes after its registration, an "APIfunc_" registration, a name registered twice
// and a buffer written past its size are recorded as faults; a script call whose arguments do
// not fit the definition is refused as a script engine would refuse it, and the function is not
// called.
//
// The languages, and how each reaches such a function:
// - Lua (reaper.NAME(...)) and EEL (NAME(...) since REAPER 6.24, extension_api("NAME", ...)
//   before; code: ReaImGui's examples for both) call APIvararg_NAME. Lua checks every REAPER
//   object it passes against the open projects and raises an error for nil or a pointer it does
//   not know, before the function runs (code: SWS notes that "the ReaScript argument validator"
//   refuses a pointer it does not know; which projects it looks in is unk: here every open
//   tab). EEL passes numbers, 0 for no object, unchecked (unk: the choice that leaves the check
//   to the function).
// - Python reaches only what a module defines: REAPER's reaper_python.py holds REAPER's own
//   functions, an extension's come from a module the extension ships (code: SWS's
//   sws_python64.py). A call of a module's "def NAME(...)" does what its body says: the C
//   function rpr_getfp('CNAME') gives (the API_CNAME registration), called as its CFUNCTYPE
//   declares it, each argument packed as written (rpr_packsc a text, rpr_packp an object,
//   c_byte/c_int/c_double a number), the result read as written (str(r.decode()) a text,
//   rpr_unpackp an object, r a number). Only the forms such a generated module uses are read;
//   anything else refuses the call, and so does a value ctypes would refuse.
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace reaper_sim {

enum class ScriptLanguage { Lua, Eel, Python };

struct ScriptPointer {
  void* value = nullptr;
  bool operator==(const ScriptPointer&) const = default;
};

// A script's value: nil, integer, number, boolean, string or a REAPER object.
using ScriptValue = std::variant<std::monostate, long long, double, bool, std::string, ScriptPointer>;

struct ScriptParameter {
  std::string type;
  std::string name;
};

struct ScriptDefinition {
  std::string result;
  std::vector<ScriptParameter> parameters;
  std::string help;
  bool operator==(const ScriptDefinition& o) const {
    if (result != o.result || help != o.help || parameters.size() != o.parameters.size()) return false;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      if (parameters[i].type != o.parameters[i].type || parameters[i].name != o.parameters[i].name) return false;
    }
    return true;
  }
};

// Reads a definition as REAPER does (four fields one after another) and checks its form.
std::expected<ScriptDefinition, std::string> parse_script_definition(const char* text);

using ScriptVararg = void* (*)(void** arglist, int numparms);

struct ScriptResult {
  bool called = false;
  std::string error;                 // why the call was refused; empty when called
  ScriptValue value;                 // the result
  std::vector<ScriptValue> outputs;  // the Out and InOut arguments, in order
  std::vector<std::string> faults;   // what the function did wrong (a buffer overrun, ...)
};

// Why a REAPER object of this type may not be passed ("" when it may): the language's check.
using ObjectCheck = std::function<std::string(const std::string& type, const ScriptPointer& value)>;

// Calls `vararg` as a script calls NAME: arguments from `args` by the definition, buffers of
// `buffer_size` bytes for char* outputs, every object argument past `check` first.
ScriptResult call_script_function(const ScriptDefinition& definition, ScriptVararg vararg,
                                  const std::vector<ScriptValue>& args, int buffer_size,
                                  const ObjectCheck& check = {});

// A module's "def NAME(...)" as the stand-in's Python runs it.
struct PythonFunction {
  std::string c_name;                 // what rpr_getfp names
  std::string result;                 // the CFUNCTYPE result: c_char_p, c_byte, c_int, c_uint64, None
  std::vector<std::string> ctypes;    // its argument types
  std::vector<std::string> packs;     // per argument: text, object, byte, int, double
};

// The function NAME of the module's text; why it cannot be called when the module has no such
// function or one of another form.
std::expected<PythonFunction, std::string> python_function(const std::string& module, const std::string& name);

// Calls the C function as the module's function does.
ScriptResult call_python_function(const PythonFunction& function, void* c_function, const std::vector<ScriptValue>& args);

}  // namespace reaper_sim
