#include "place/templates.h"

#include <string>

namespace tavrel::place {
namespace {

bool starts_key(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool continues_key(char c) { return starts_key(c) || (c >= '0' && c <= '9'); }

void append_field(std::string& out, std::string_view key, const TemplateFields& fields) {
  if (key == "name") {
    out += fields.name;
  } else if (key == "file") {
    out += fields.file;
  } else if (key == "n") {
    out += std::to_string(fields.n);
  } else if (fields.meta != nullptr) {
    if (const auto it = fields.meta->find(key); it != fields.meta->end()) out += it->second;
  }
}

}  // namespace

std::string expand_template(std::string_view text, const TemplateFields& fields) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t dollar = text.find('$', i);
    if (dollar == std::string_view::npos || dollar + 1 == text.size()) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, dollar - i));
    const char next = text[dollar + 1];
    if (next == '$') {
      out.push_back('$');
      i = dollar + 2;
    } else if (next == '{') {
      const std::size_t close = text.find('}', dollar + 2);
      if (close == std::string_view::npos) {
        out.append(text.substr(dollar));
        break;
      }
      append_field(out, text.substr(dollar + 2, close - dollar - 2), fields);
      i = close + 1;
    } else if (starts_key(next)) {
      std::size_t end = dollar + 2;
      while (end < text.size() && continues_key(text[end])) ++end;
      append_field(out, text.substr(dollar + 1, end - dollar - 1), fields);
      i = end;
    } else {
      out.push_back('$');
      i = dollar + 1;
    }
  }
  return out;
}

}  // namespace tavrel::place
