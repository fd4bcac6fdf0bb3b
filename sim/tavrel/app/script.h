#pragma once
// The stand-in's script: parsed once, then run against the program's arguments.
// The language is described at the top of main.cpp.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_sim {

struct Command {
  enum class Kind {
    report,
    record,
    print,
    eprint,
    bytes,
    exit,
    sleep,
    ctrlc,
    spawn,
    remove_file,
    remove_dir,
    repeat,
    handle,
    flood,
    send
  };
  Kind kind;
  int line = 0;
  std::string text;         // the operand as written (expanded when it runs)
  std::int64_t number = 0;  // exit code, milliseconds, repeat count
  std::int64_t delay = 0;   // ctrlc exit: milliseconds before exiting
  enum class CtrlC { ignore, exit, system_default } ctrlc = CtrlC::ignore;
  std::string raw;                // bytes: decoded
  std::vector<Command> repeated;  // repeat: the one command
};

struct Block {
  std::vector<std::string> pattern;
  std::vector<Command> commands;
};

struct Script {
  std::vector<Command> always;  // before the first "on"
  std::vector<Block> blocks;
};

std::expected<Script, std::string> parse_script(std::string_view text);

// Parses one command line ("print x"), as spawn hands it to the grandchild.
std::expected<Command, std::string> parse_command(std::string_view line, int line_number);

bool pattern_matches(const std::vector<std::string>& pattern, const std::vector<std::string>& arguments);

// {argN}, {argN:json}, {argN:dir} replaced; any other brace is kept.
std::string expand(std::string_view text, const std::vector<std::string>& arguments);

// The text as the inside of a JSON string (no quotes); invalid UTF-8 as U+FFFD.
std::string json_escape(std::string_view text);

}  // namespace tavrel_sim
