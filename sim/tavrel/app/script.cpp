/*
 * Turns script text into commands and provides the helpers that match and fill in program
 * arguments. parse_script cuts the text into lines and passes each command line to parse_command,
 * which checks the operand and calls itself for the command nested in spawn or repeat. Failures
 * travel back as std::expected messages, and the first one ends the parse. Placeholders stay
 * unexpanded in Command::text, because pattern_matches and expand work on an argument list that
 * parsing never sees. The functions share no state.
 */
#include "script.h"

#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

namespace tavrel_sim {
namespace {

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Also drops a trailing carriage return, so CRLF scripts parse like LF ones.
std::string_view trim(std::string_view s) {
  s = trim_left(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits on runs of spaces and tabs without producing empty words: "  a   b" gives "a" and "b",
// and a blank string gives an empty vector.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  for (;;) {
    s = trim_left(s);
    if (s.empty()) return out;
    const std::size_t end = s.find_first_of(" \t");
    out.emplace_back(s.substr(0, end));
    if (end == std::string_view::npos) return out;
    s.remove_prefix(end);
  }
}

// Accepts decimal or 0x-prefixed hex with an optional leading minus, so "-0x10" gives -16. Sign
// and prefix are removed by hand because from_chars does not recognise a 0x prefix, even in base
// 16.
std::expected<std::int64_t, std::string> integer(std::string_view s) {
  s = trim(s);
  std::int64_t value = 0;
  int base = 10;
  bool negative = false;
  if (s.starts_with('-')) {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.starts_with("0x") || s.starts_with("0X")) {
    base = 16;
    s.remove_prefix(2);
  }
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  // The end check rejects trailing characters such as "12ms"; the empty check catches a bare "-"
  // or "0x". Values that overflow 64 bits arrive here through error.
  if (s.empty() || error != std::errc() || end != s.data() + s.size()) {
    return std::unexpected("not a number: " + std::string(s));
  }
  return negative ? -value : value;
}

// Blanks may stand anywhere, even inside a pair, since digits are gathered first and paired
// afterwards: "4 1 42" becomes the two bytes "AB". An empty operand gives an empty string.
std::expected<std::string, std::string> hex_bytes(std::string_view s) {
  std::string out;
  std::string digits;
  for (const char c : s) {
    if (c == ' ' || c == '\t') continue;
    // The cast matters: isxdigit is undefined for negative char values, which non-ASCII bytes can
    // be.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::unexpected("not a hex digit: " + std::string(1, c));
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return std::unexpected("odd number of hex digits");
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // stoi cannot throw here, as every character has already been checked to be a hex digit.
    out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace

std::expected<Command, std::string> parse_command(std::string_view line, int line_number) {
  line = trim_left(line);
  // Only the carriage return is cut, not trailing blanks, because those belong to the text of
  // print.
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::size_t space = line.find_first_of(" \t");
  const std::string_view name = line.substr(0, space);
  // The operand starts after exactly one separator, so print keeps leading spaces of its text.
  const std::string_view operand = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  Command c{};
  c.line = line_number;
  c.text = std::string(operand);
  auto number = [&](std::string_view s) -> std::expected<std::int64_t, std::string> { return integer(s); };

  using K = Command::Kind;
  if (name == "report") {
    c.kind = K::report;
  } else if (name == "record" || name == "delete" || name == "rmdir" || name == "spawn") {
    c.kind = name == "record"   ? K::record
             : name == "delete" ? K::remove_file
             : name == "rmdir"  ? K::remove_dir
                                : K::spawn;
    if (trim(operand).empty()) return std::unexpected(std::string(name) + " needs an operand");
    if (c.kind == K::spawn) {
      // The inner command is parsed only to report mistakes early; the result is dropped and text
      // keeps the command as written.
      const auto inner = parse_command(operand, line_number);
      if (!inner) return std::unexpected(inner.error());
    }
  } else if (name == "print") {
    c.kind = K::print;
  } else if (name == "flood") {
    c.kind = K::flood;
  } else if (name == "send") {
    c.kind = K::send;
    if (trim(operand).find(' ') == std::string_view::npos) return std::unexpected("send needs a pipe and a payload");
  } else if (name == "eprint") {
    c.kind = K::eprint;
  } else if (name == "bytes") {
    c.kind = K::bytes;
    const auto raw = hex_bytes(operand);
    if (!raw) return std::unexpected(raw.error());
    c.raw = *raw;
  } else if (name == "exit" || name == "sleep" || name == "handle") {
    c.kind = name == "exit" ? K::exit : name == "sleep" ? K::sleep : K::handle;
    const auto n = number(operand);
    if (!n) return std::unexpected(n.error());
    c.number = *n;
  } else if (name == "ctrlc") {
    c.kind = K::ctrlc;
    const std::vector<std::string> w = words(operand);
    // Word count and keyword are checked together, so surplus words fall through to the usage
    // error. "exit 3 0x64" stores number 3 and delay 100; without the third word delay stays 0.
    if (w.size() == 1 && w[0] == "ignore") {
      c.ctrlc = Command::CtrlC::ignore;
    } else if (w.size() == 1 && w[0] == "default") {
      c.ctrlc = Command::CtrlC::system_default;
    } else if ((w.size() == 2 || w.size() == 3) && w[0] == "exit") {
      c.ctrlc = Command::CtrlC::exit;
      const auto code = number(w[1]);
      if (!code) return std::unexpected(code.error());
      c.number = *code;
      if (w.size() == 3) {
        const auto delay = number(w[2]);
        if (!delay) return std::unexpected(delay.error());
        c.delay = *delay;
      }
    } else {
      return std::unexpected("ctrlc takes ignore, default or exit CODE [MS]");
    }
  } else if (name == "repeat") {
    c.kind = K::repeat;
    const std::string_view rest = trim_left(operand);
    const std::size_t gap = rest.find_first_of(" \t");
    if (gap == std::string_view::npos) return std::unexpected("repeat needs a count and a command");
    const auto n = number(rest.substr(0, gap));
    if (!n) return std::unexpected(n.error());
    c.number = *n;
    // Skipping just one separator after the count leaves the inner operand intact: "repeat 3 print
    // hi" stores number 3 and an inner print whose text is " hi".
    const auto inner = parse_command(rest.substr(gap + 1), line_number);
    if (!inner) return std::unexpected(inner.error());
    c.repeated.push_back(*inner);
  } else {
    return std::unexpected("unknown command: " + std::string(name));
  }
  return c;
}

std::expected<Script, std::string> parse_script(std::string_view text) {
  Script script;
  int line_number = 0;
  // Using <= lets the last line be handled without a line feed. The loop still ends, because end
  // is then text.size() and start moves one past it.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Counted before blank and comment lines are skipped, so error messages match the line numbers
    // of the script.
    ++line_number;
    const std::string_view content = trim(line);
    if (content.empty() || content.starts_with('#')) continue;
    if (content == "on" || content.starts_with("on ") || content.starts_with("on\t")) {
      // Opens a new block that receives the commands that follow. A bare "on" has an empty
      // pattern, which matches only an empty argument list.
      script.blocks.push_back(Block{words(content.substr(2)), {}});
      continue;
    }
    // Passes the untrimmed line, since trimming would lose the trailing blanks of a print.
    auto command = parse_command(line, line_number);
    if (!command) return std::unexpected("line " + std::to_string(line_number) + ": " + command.error());
    (script.blocks.empty() ? script.always : script.blocks.back().commands).push_back(std::move(*command));
  }
  return script;
}

// Compares word by word: "*" stands for exactly one argument, and a final "..." for any number,
// including none. So "a ..." matches both "a" and "a b", while "..." in any other position is an
// ordinary word.
bool pattern_matches(const std::vector<std::string>& pattern, const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == "..." && i + 1 == pattern.size()) return true;
    if (i >= arguments.size()) return false;
    if (pattern[i] != "*" && pattern[i] != arguments[i]) return false;
  }
  // Too few arguments already failed in the loop, so this rejects surplus ones.
  return pattern.size() == arguments.size();
}

std::string json_escape(std::string_view text) {
  // The replace handler keeps dump from throwing on invalid UTF-8. dump also adds surrounding
  // quotes, which the next line cuts off.
  const std::string quoted =
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

// Copies text up to each "{arg", then replaces the placeholder or keeps it. Inserted values go
// straight to the output and are not scanned again, so an argument containing "{arg1}" stays
// literal.
std::string expand(std::string_view text, const std::vector<std::string>& arguments) {
  std::string out;
  while (!text.empty()) {
    const std::size_t open = text.find("{arg");
    if (open == std::string_view::npos) break;
    out.append(text.substr(0, open));
    text.remove_prefix(open);
    const std::size_t close = text.find('}');
    // Offset 4 skips "{arg", so "{arg2:json}" leaves "2:json", split below into index and
    // modifier.
    std::string_view inside = close == std::string_view::npos ? std::string_view() : text.substr(4, close - 4);
    std::string_view modifier;
    if (const std::size_t colon = inside.find(':'); colon != std::string_view::npos) {
      modifier = inside.substr(colon + 1);
      inside = inside.substr(0, colon);
    }
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(inside.data(), inside.data() + inside.size(), index);
    const bool valid = close != std::string_view::npos && !inside.empty() && error == std::errc() &&
                       end == inside.data() + inside.size() && index >= 1 &&
                       (modifier.empty() || modifier == "json" || modifier == "dir");
    if (!valid) {
      // Emits only the opening brace and searches again, so a placeholder further on is still
      // found: "{arg{arg1}" becomes "{arg" followed by the first argument.
      out.push_back(text.front());
      text.remove_prefix(1);
      continue;
    }
    // Indexes start at 1, and one beyond the list expands to nothing instead of failing.
    std::string value = index <= arguments.size() ? arguments[index - 1] : std::string();
    if (modifier == "dir") {
      // Accepts both separators and drops the last one too: "C:\a\b.txt" gives "C:\a", and a name
      // without a separator gives an empty string.
      const std::size_t slash = value.find_last_of("\\/");
      value = slash == std::string::npos ? std::string() : value.substr(0, slash);
    } else if (modifier == "json") {
      value = json_escape(value);
    }
    out += value;
    text.remove_prefix(close + 1);
  }
  out.append(text);
  return out;
}

}  // namespace tavrel_sim
