// The stand-in's script export: registrations as REAPER takes them, definitions checked for
// their form, and calls made the way REAPER's script engine makes them through the vararg form.
// The exported functions here are written as an extension writes its own.
#include <cstdint>
#include <cstring>
#include <fstream>

#include "sim_fixture.h"

namespace tavrel::testing {
namespace {

using reaper_sim::ScriptPointer;
using reaper_sim::ScriptValue;

int g_calls = 0;

int Test_Add(int a, int b) { return a + b; }
void* Test_Add_vararg(void** argv, int) {
  ++g_calls;
  return reinterpret_cast<void*>(
      static_cast<std::intptr_t>(Test_Add(static_cast<int>(reinterpret_cast<std::intptr_t>(argv[0])),
                                          static_cast<int>(reinterpret_cast<std::intptr_t>(argv[1])))));
}

double Test_Scale(double x, int times) { return x * times; }
void* Test_Scale_vararg(void** argv, int argc) {
  auto* result = static_cast<double*>(argv[argc - 1]);
  *result = Test_Scale(argv[0] != nullptr ? *static_cast<double*>(argv[0]) : 0.0,
                       static_cast<int>(reinterpret_cast<std::intptr_t>(argv[1])));
  return result;
}

const char* Test_Greeting(const char* name) {
  static std::string text;
  text = std::string("hello ") + (name != nullptr ? name : "nobody");
  return text.c_str();
}
void* Test_Greeting_vararg(void** argv, int) {
  return const_cast<char*>(Test_Greeting(static_cast<const char*>(argv[0])));
}

// The item's P_EXT:tavrel_id into a buffer, and whether it had one.
bool Test_ItemId(MediaItem* item, char* idOut, int idOut_sz) {
  const auto get = reinterpret_cast<bool (*)(MediaItem*, const char*, char*, bool)>(
      reaper_sim::Host::current().on_get_func("GetSetMediaItemInfo_String"));
  std::string id(4096, '\0');
  const bool found = item != nullptr && get(item, "P_EXT:tavrel_id", id.data(), false);
  std::snprintf(idOut, static_cast<std::size_t>(idOut_sz), "%s", found ? id.c_str() : "");
  return found;
}
void* Test_ItemId_vararg(void** argv, int) {
  return reinterpret_cast<void*>(
      static_cast<std::intptr_t>(Test_ItemId(static_cast<MediaItem*>(argv[0]), static_cast<char*>(argv[1]),
                                             static_cast<int>(reinterpret_cast<std::intptr_t>(argv[2])))));
}

// Mistakes an extension can make.
void* Overruns_vararg(void** argv, int) {
  std::memset(argv[0], 'x', static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(argv[1])) + 8);
  return nullptr;
}
double g_own_double = 0;
void* DoubleOwnSlot_vararg(void**, int) {
  g_own_double = 2.5;
  return &g_own_double;
}

struct Export {
  std::string name;
  void* function;
  void* vararg;
  const char* definition;
};

class Scripts : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    g_calls = 0;
    if (!python_module_.empty()) {
      const std::wstring path = dir_ / L"test_python.py";
      std::ofstream(std::filesystem::path(path), std::ios::binary) << python_module_;
      options_.python_module = narrow(path);
    }
    start();
  }
  void add(const Export& e) {
    EXPECT_EQ(host().on_register(("API_" + e.name).c_str(), e.function), 1);
    EXPECT_EQ(host().on_register(("APIdef_" + e.name).c_str(), const_cast<char*>(e.definition)), 1);
    EXPECT_EQ(host().on_register(("APIvararg_" + e.name).c_str(), e.vararg), 1);
  }
  std::string python_module_;  // what Python scripts import, when set before SetUp
};

const Export kAdd{"Test_Add", reinterpret_cast<void*>(&Test_Add), reinterpret_cast<void*>(&Test_Add_vararg),
                  "int\0int,int\0a,b\0Adds."};
const Export kScale{"Test_Scale", reinterpret_cast<void*>(&Test_Scale), reinterpret_cast<void*>(&Test_Scale_vararg),
                    "double\0double,int\0x,times\0Multiplies."};
const Export kGreeting{"Test_Greeting", reinterpret_cast<void*>(&Test_Greeting),
                       reinterpret_cast<void*>(&Test_Greeting_vararg),
                       "const char*\0const char*\0nameOptional\0Greets."};
const Export kItemId{"Test_ItemId", reinterpret_cast<void*>(&Test_ItemId), reinterpret_cast<void*>(&Test_ItemId_vararg),
                     "bool\0MediaItem*,char*,int\0item,idOut,idOut_sz\0The item's library id."};

// Every kind of value both ways, as a script passes and receives it.
TEST_F(Scripts, CallsPassAndReturnValuesAsREAPERsScriptEngineDoes) {
  for (const Export& e : {kAdd, kScale, kGreeting, kItemId}) add(e);
  MediaItem* item = api().AddMediaItemToTrack(add_track());
  set_item_string(item, "P_EXT:tavrel_id", "snd-42");
  MediaItem* plain = api().AddMediaItemToTrack(api().GetTrack(nullptr, 0));

  struct Case {
    const char* name;
    std::vector<ScriptValue> args;
    ScriptValue value;
    std::vector<ScriptValue> outputs;
  };
  const Case cases[] = {
      {"Test_Add", {40LL, -2LL}, 38LL, {}},
      {"Test_Add", {40.0, 2LL}, 42LL, {}},  // a whole number passes as an int
      {"Test_Scale", {1.25, 4LL}, 5.0, {}},
      {"Test_Greeting", {std::string("Tavrel")}, std::string("hello Tavrel"), {}},
      {"Test_Greeting", {}, std::string("hello nobody"), {}},  // an optional string left out is NULL
      {"Test_ItemId", {ScriptPointer{item}}, true, {std::string("snd-42")}},
      {"Test_ItemId", {ScriptPointer{plain}}, false, {std::string("")}},
  };
  for (const Case& c : cases) {
    const reaper_sim::ScriptResult r = host().call_script(c.name, c.args);
    EXPECT_TRUE(r.called) << c.name << ": " << r.error;
    EXPECT_EQ(r.value, c.value) << c.name;
    EXPECT_EQ(r.outputs, c.outputs) << c.name;
  }
  // Other extensions get the C function itself.
  EXPECT_EQ(host().on_get_func("Test_Add"), kAdd.function);
  EXPECT_EQ(reinterpret_cast<int (*)(int, int)>(host().on_get_func("Test_Add"))(2, 3), 5);
}

// A call whose arguments do not fit the definition is refused before the function runs.
TEST_F(Scripts, ArgumentsThatDoNotFitAreRefusedWithoutACall) {
  add(kAdd);
  add(kItemId);
  const std::pair<const char*, std::vector<ScriptValue>> refused[] = {
      {"Test_Add", {1LL}},
      {"Test_Add", {1LL, std::string("2")}},
      {"Test_Add", {1LL, 2.5}},
      {"Test_Add", {1LL, 2LL, 3LL}},
      {"Test_Add", {1LL, 1LL << 40}},
      {"Test_ItemId", {std::string("not an item")}},
      {"Test_Missing", {}},
  };
  for (const auto& [name, args] : refused) {
    const reaper_sim::ScriptResult r = host().call_script(name, args);
    EXPECT_FALSE(r.called) << name;
    EXPECT_FALSE(r.error.empty()) << name;
  }
  EXPECT_EQ(g_calls, 0);
}

// Lua looks every REAPER object it passes up in the open projects and raises an error before
// the call; EEL passes a number, 0 for none, and leaves the check to the function.
TEST_F(Scripts, LuaRefusesAnObjectItDoesNotKnowAndEelPassesItOn) {
  add(kItemId);
  MediaItem* item = api().AddMediaItemToTrack(add_track());
  int not_an_item = 0;
  for (const ScriptPointer& pointer : {ScriptPointer{&not_an_item}, ScriptPointer{nullptr}}) {
    const reaper_sim::ScriptResult r = host().call_script("Test_ItemId", {pointer});
    EXPECT_FALSE(r.called);
    EXPECT_EQ(r.error, "argument \"item\" (MediaItem*): bad argument: MediaItem* expected");
  }
  EXPECT_EQ(g_calls, 0);
  EXPECT_TRUE(host().call_script("Test_ItemId", {ScriptPointer{item}}).called);
  const reaper_sim::ScriptResult eel =
      host().call_script("Test_ItemId", {ScriptPointer{nullptr}}, 4096, reaper_sim::ScriptLanguage::Eel);
  EXPECT_TRUE(eel.called) << eel.error;
  EXPECT_EQ(eel.value, ScriptValue(false));
}

class PythonScripts : public Scripts {
 protected:
  void SetUp() override {
    python_module_ = R"(from reaper_python import *

def RPR_Test_Greeting(name):
  """Greets."""
  a=rpr_getfp('Test_Greeting')
  f=CFUNCTYPE(c_char_p,c_char_p)(a)
  t=(rpr_packsc(name),)
  r=f(t[0])
  return str(r.decode())

def RPR_Test_Add(x,y):
  a=rpr_getfp('Test_Add')
  f=CFUNCTYPE(c_int,c_int,c_int)(a)
  t=(c_int(x),c_int(y))
  r=f(t[0],t[1])
  return r

def RPR_Test_Bytes(name):
  a=rpr_getfp('Test_Greeting')
  f=CFUNCTYPE(c_char_p,c_char_p)(a)
  t=(rpr_packsc(name),)
  r=f(t[0])
  return r
)";
    Scripts::SetUp();
  }
};

// Python reaches an extension's function only through a module that defines it, and runs the
// module's function as written.
TEST_F(PythonScripts, ReachOnlyWhatTheModuleDefines) {
  add(kGreeting);
  add(kAdd);
  const auto python = [&](const char* name, std::vector<ScriptValue> args) {
    return host().call_script(name, args, 4096, reaper_sim::ScriptLanguage::Python);
  };
  reaper_sim::ScriptResult r = python("RPR_Test_Greeting", {std::string("Tavrel")});
  EXPECT_TRUE(r.called) << r.error;
  EXPECT_EQ(r.value, ScriptValue(std::string("hello Tavrel")));
  r = python("RPR_Test_Add", {40LL, 2LL});
  EXPECT_TRUE(r.called) << r.error;
  EXPECT_EQ(r.value, ScriptValue(42LL));
  EXPECT_EQ(g_calls, 0) << "the C function itself, not the vararg form";

  for (const auto& [name, error] : {std::pair{"RPR_Test_Scale", "NameError: name 'RPR_Test_Scale' is not defined"},
                                    {"Test_Greeting", "NameError: name 'Test_Greeting' is not defined"},
                                    {"RPR_Test_Bytes", "the stand-in's Python cannot run RPR_Test_Bytes: a c_char_p "
                                                       "result read as 'r'"}}) {
    r = python(name, {std::string("x")});
    EXPECT_FALSE(r.called) << name;
    EXPECT_EQ(r.error, error);
  }
  EXPECT_EQ(python("RPR_Test_Greeting", {5LL}).error, "TypeError: argument 1 must be str");
}

// Only a name with all three registrations is a script function; removing any one with its
// pointer takes it away, and GetFunc follows API_.
TEST_F(Scripts, RegistrationsComeAndGoWithTheirPointers) {
  add(kAdd);
  ASSERT_TRUE(host().script_function("Test_Add").has_value());
  EXPECT_EQ(host().script_function("Test_Add")->parameters.size(), 2u);
  EXPECT_EQ(host().on_register("-APIvararg_Test_Add", reinterpret_cast<void*>(&Test_Scale_vararg)), 0)
      << "another pointer removes nothing";
  EXPECT_EQ(host().on_register("-APIvararg_Test_Add", kAdd.vararg), 1);
  EXPECT_EQ(host().script_function("Test_Add").error(), "no APIvararg_Test_Add is registered");
  EXPECT_FALSE(host().call_script("Test_Add", {1LL, 2LL}).called);
  EXPECT_EQ(host().on_get_func("Test_Add"), kAdd.function);
  EXPECT_EQ(host().on_register("-API_Test_Add", kAdd.function), 1);
  EXPECT_EQ(host().on_get_func("Test_Add"), nullptr);
  EXPECT_EQ(host().on_register("-APIdef_Test_Add", const_cast<char*>(kAdd.definition)), 1);
  EXPECT_TRUE(host().active_registrations("APIdef_Test_Add").empty());
}

// Definitions that break the form, registrations REAPER has no use for and a name registered
// twice are the extension's mistakes.
TEST_F(Scripts, MalformedExportsAreFaults) {
  struct Case {
    const char* registration;
    const char* definition;
    const char* fault;
  };
  const Case cases[] = {
      {"APIdef_A", "int\0int,int\0a\0help", "Register: APIdef_A: 2 argument types but 1 argument names"},
      {"APIdef_B", "int\0string\0a\0help",
       "Register: APIdef_B: the argument type \"string\" is not one ReaScript knows"},
      {"APIdef_C", "integer\0\0\0help", "Register: APIdef_C: the return type \"integer\" is not one ReaScript knows"},
      {"APIdef_D", "void\0int,char*\0n_sz,bufOut\0help",
       "Register: APIdef_D: \"n_sz\" must be an int right after char* n"},
      {"APIdef_E", "void\0char*\0bufOut\0help",
       "Register: APIdef_E: the buffer \"bufOut\" has no \"bufOut_sz\" after it"},
      {"APIdef_F", "void\0int\0countOut\0help",
       "Register: APIdef_F: \"countOut\" is handed back, so it must be char*, int*, bool* or double*"},
      {"APIdef_G", "void\0int,int\0a,a\0help", "Register: APIdef_G: the argument name \"a\" comes twice"},
      {"APIdef_H", "void\0int\0a b\0help", "Register: APIdef_H: \"a b\" is not an argument name"},
      {"APIfunc_Test_Add", nullptr,
       "Register: \"APIfunc_Test_Add\" is no registration REAPER knows; the C function goes in \"API_Test_Add\""},
  };
  for (const Case& c : cases) {
    void* info = c.definition != nullptr ? const_cast<char*>(c.definition) : reinterpret_cast<void*>(&Test_Add);
    host().on_register(c.registration, info);
    EXPECT_EQ(model().faults(), std::vector<std::string>{c.fault}) << c.registration;
    model().clear_faults();
  }
  host().on_register("API_Test_Add", reinterpret_cast<void*>(&Test_Add));
  host().on_register("API_Test_Add", reinterpret_cast<void*>(&Test_Add));
  EXPECT_EQ(model().faults(), std::vector<std::string>{"Register: API_Test_Add is registered already"});
  model().clear_faults();
  // The well-formed ones used elsewhere in this file are no faults.
  for (const Export& e : {kScale, kGreeting, kItemId}) {
    EXPECT_TRUE(reaper_sim::parse_script_definition(e.definition).has_value()) << e.name;
  }
}

// What a function does wrong inside a call: writing past the buffer it was lent, a double
// result left elsewhere than in REAPER's slot, a definition changed after registration.
TEST_F(Scripts, MistakesInsideACallAreFaults) {
  add({"Overruns", reinterpret_cast<void*>(&Overruns_vararg), reinterpret_cast<void*>(&Overruns_vararg),
       "void\0char*,int\0textOut,textOut_sz\0help"});
  add({"DoubleOwnSlot", reinterpret_cast<void*>(&DoubleOwnSlot_vararg), reinterpret_cast<void*>(&DoubleOwnSlot_vararg),
       "double\0\0\0help"});
  EXPECT_TRUE(host().call_script("Overruns", {}, 16).called);
  EXPECT_TRUE(host().call_script("DoubleOwnSlot", {}).called);
  EXPECT_EQ(model().faults(),
            (std::vector<std::string>{"Overruns called from a script: wrote past the 16-byte buffer \"textOut\"",
                                      "Overruns called from a script: left the buffer \"textOut\" without its NUL",
                                      "DoubleOwnSlot called from a script: the double result did not come back through "
                                      "the slot REAPER lends"}));
  model().clear_faults();

  // REAPER keeps the definition's pointer: a text the extension lets change under it shows.
  std::string definition("int\0int,int\0a,b\0help", 20);
  add({"Changing", reinterpret_cast<void*>(&Test_Add), reinterpret_cast<void*>(&Test_Add_vararg), definition.data()});
  EXPECT_EQ(model().faults(), std::vector<std::string>{});
  definition[12] = 'x';
  EXPECT_TRUE(host().script_function("Changing").has_value());
  EXPECT_EQ(model().faults(),
            std::vector<std::string>{"APIdef_Changing changed after it was registered (REAPER keeps the pointer)"});
  model().clear_faults();
}

}  // namespace
}  // namespace tavrel::testing
