// Our declarations of REAPER's ABI against REAPER's own SDK headers (read at test time from
// ../shared/reaper-sdk, never copied into the product): every host function of our one list by
// name and exact types, the two registration structures field by field, the callback types.
// Windows x64 passes arguments by position, so a wrong type would be read silently.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/host_functions.h"

namespace tavrel::api {
namespace {

const std::filesystem::path kSdk = std::filesystem::path(TAVREL_SHARED_DIR) / "reaper-sdk";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string without_comments(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) break;
      out.push_back(' ');
      i = end + 2;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isspace(c) || c == '\\') {
      ++i;
    } else if (std::isalnum(c) || c == '_') {
      std::size_t end = i;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
      out.push_back(text.substr(i, end - i));
      i = end;
    } else {
      out.emplace_back(1, text[i++]);
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : " ") + part;
  return out;
}

bool is_identifier(const std::string& token) { return std::isalpha(static_cast<unsigned char>(token[0])) || token[0] == '_'; }

// A parameter's type without its name: "const char *name" and "const char* s" both give "const char *".
std::string parameter_type(const std::string& parameter) {
  static const std::set<std::string> kBuiltIn = {"const", "int",  "char",  "bool",     "double", "float",
                                                 "void",  "long", "short", "unsigned", "signed"};
  std::vector<std::string> t = tokens(parameter);
  if (t.size() >= 2 && is_identifier(t.back()) && !kBuiltIn.contains(t.back())) t.pop_back();
  return join(t);
}

// "(a, b)" or "a, b" as the list of parameter types; "()" and "(void)" are empty.
std::vector<std::string> parameter_types(std::string list) {
  if (!list.empty() && list.front() == '(') list = list.substr(1, list.rfind(')') - 1);
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ',') {
      const std::string type = parameter_type(list.substr(start, i - start));
      if (!type.empty()) out.push_back(type);
      start = i + 1;
    }
  }
  if (out == std::vector<std::string>{"void"}) out.clear();
  return out;
}

struct Signature {
  std::string result;
  std::vector<std::string> parameters;
  bool operator==(const Signature&) const = default;
};

std::string describe(const Signature& s) {
  std::string out = s.result + " (";
  for (std::size_t i = 0; i < s.parameters.size(); ++i) out += (i ? ", " : "") + s.parameters[i];
  return out + ")";
}

bool sdk_present() {
  if (std::filesystem::is_directory(kSdk)) return true;
  // CI always has the headers beside the repository: missing there is a fault, not a skip.
  if (const char* ci = std::getenv("CI"); ci != nullptr && *ci != '\0') ADD_FAILURE() << "no REAPER SDK at " << kSdk;
  return false;
}

TEST(SdkDeclarations, EveryHostFunctionHasREAPERsNameAndTypes) {
  if (!sdk_present()) GTEST_SKIP() << "no REAPER SDK at " << kSdk;
  std::map<std::string, Signature> sdk;
  const std::regex declaration(R"(^\s*(.*\S)\s*\(\s*\*\s*REAPERAPI_FUNCNAME\((\w+)\)\)\s*(\(.*\))\s*;\s*$)");
  std::istringstream lines(read_text(kSdk / "reaper_plugin_functions.h"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (std::regex_match(line, m, declaration)) sdk[m[2]] = {join(tokens(m[1])), parameter_types(m[3])};
  }
  ASSERT_GT(sdk.size(), 800u) << "the SDK's declarations were not found";

  struct Ours {
    const char* name;
    Signature signature;
  };
  std::vector<Ours> ours;
#define TAVREL_OURS(ret, name, params) ours.push_back({#name, {join(tokens(#ret)), parameter_types(#params)}});
  TAVREL_HOST_REQUIRED(TAVREL_OURS)
  TAVREL_HOST_OPTIONAL(TAVREL_OURS)
  TAVREL_HOST_REGISTRATION(TAVREL_OURS)
#undef TAVREL_OURS
  EXPECT_EQ(ours.size(), 96u);
  for (const Ours& o : ours) {
    const auto it = sdk.find(o.name);
    if (it == sdk.end()) {
      ADD_FAILURE() << o.name << " is not a function of REAPER's";
      continue;
    }
    EXPECT_EQ(o.signature, it->second) << o.name << ": ours " << describe(o.signature) << ", REAPER's "
                                       << describe(it->second);
  }
}

// The body between the braces of "struct NAME {" (or "typedef struct _REAPER_NAME {").
std::string struct_body(const std::string& text, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("struct\\s+(_REAPER_)?" + name + "\\s*\\{"))) return {};
  const std::size_t open = static_cast<std::size_t>(m.position(0) + m.length(0));
  const std::size_t close = text.find('}', open);
  return close == std::string::npos ? std::string() : text.substr(open, close - open);
}

// Each field as "type name" or, for a function pointer, "result (*name)(types)".
std::vector<std::string> fields(const std::string& body) {
  std::vector<std::string> out;
  const std::regex function_pointer(R"(^(.*)\(\s*\*\s*(\w+)\s*\)\s*(\(.*\))$)");
  std::stringstream parts(without_comments(body));
  for (std::string field; std::getline(parts, field, ';');) {
    std::vector<std::string> t = tokens(field);
    if (t.empty()) continue;
    std::string flat = join(t);
    std::smatch m;
    if (std::regex_match(flat, m, function_pointer)) {
      out.push_back(join(tokens(m[1])) + " (*" + std::string(m[2]) + ")(" + join(parameter_types(m[3])) + ")");
    } else {
      out.push_back(flat);
    }
  }
  return out;
}

std::filesystem::path our_abi_header() { return std::filesystem::path(TAVREL_SOURCE_DIR) / "extension/api/reaper_abi.h"; }

TEST(SdkDeclarations, TheRegistrationStructuresMatchREAPERs) {
  if (!sdk_present()) GTEST_SKIP() << "no REAPER SDK at " << kSdk;
  const std::string sdk = without_comments(read_text(kSdk / "reaper_plugin.h"));
  const std::string ours = without_comments(read_text(our_abi_header()));
  ASSERT_FALSE(ours.empty()) << our_abi_header();
  for (const char* name : {"reaper_plugin_info_t", "custom_action_register_t"}) {
    const std::vector<std::string> theirs = fields(struct_body(sdk, name));
    EXPECT_FALSE(theirs.empty()) << name;
    EXPECT_EQ(fields(struct_body(ours, name)), theirs) << name;
  }
  std::smatch version;
  ASSERT_TRUE(std::regex_search(sdk, version, std::regex(R"(#define\s+REAPER_PLUGIN_VERSION\s+(0x[0-9A-Fa-f]+))")));
  EXPECT_NE(ours.find("REAPER_PLUGIN_VERSION = " + std::string(version[1]) + ";"), std::string::npos);
}

// REAPER states the callbacks' prototypes in its comments: "bool runCommand(int command, int
// flag);" under "hookcommand", and so on.
TEST(SdkDeclarations, TheCallbackTypesMatchREAPERs) {
  if (!sdk_present()) GTEST_SKIP() << "no REAPER SDK at " << kSdk;
  const std::string sdk = read_text(kSdk / "reaper_plugin.h");
  const std::string ours = without_comments(read_text(our_abi_header()));
  const std::map<std::string, std::string> prototype_of = {{"TimerCallback", "timer_function"},
                                                           {"HookCommandCallback", "runCommand"},
                                                           {"HookCommand2Callback", "onAction"},
                                                           {"HookCustomMenuCallback", "menuhook"}};
  for (const auto& [alias, prototype] : prototype_of) {
    std::optional<Signature> theirs;
    const std::regex in_sdk(R"(^\s*([\w\s\*]*?)\s*\(?\s*\*?\s*)" + prototype + R"(\s*\)?\s*(\([^)]*\))\s*;)");
    std::istringstream lines(sdk);
    for (std::string line; !theirs && std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_search(line, m, in_sdk)) theirs = Signature{join(tokens(m[1])), parameter_types(m[2])};
    }
    ASSERT_TRUE(theirs.has_value()) << prototype << " was not found in REAPER's header";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(ours, m, std::regex("using\\s+" + alias + R"(\s*=\s*([^;]*?)\(\s*\*\s*\)\s*(\([^)]*\))\s*;)")))
        << alias;
    const Signature signature{join(tokens(m[1])), parameter_types(m[2])};
    EXPECT_EQ(signature, *theirs) << alias << ": ours " << describe(signature) << ", REAPER's " << describe(*theirs);
  }
}

}  // namespace
}  // namespace tavrel::api
