#include "wav_chunks.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/utf8.h"

namespace tavrel::wav {
namespace {

// The fixed part of a bext chunk and where its fields lie (EBU Tech 3285, version 2).
constexpr std::size_t kBextFixed = 602;
constexpr std::size_t kTimeReferenceAt = 338;
constexpr std::size_t kVersionAt = 346;

void put_field(std::string& body, std::size_t at, std::size_t size, std::string_view text) {
  std::memcpy(body.data() + at, text.data(), std::min(size, text.size()));
}
std::string get_field(std::string_view body, std::size_t at, std::size_t size) {
  std::string_view field = body.substr(at, size);
  return std::string(field.substr(0, std::min(field.find('\0'), field.size())));
}
void put_u32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t get_u32(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}
std::string u32_text(std::uint32_t v) {
  std::string out(4, '\0');
  put_u32(out, 0, v);
  return out;
}

std::expected<std::string, std::string> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each chunk after "RIFF....WAVE": id, body offset, body size (cut to what the file holds).
struct Chunk {
  std::string id;
  std::size_t at = 0, size = 0;
};
std::expected<std::vector<Chunk>, std::string> chunks_of(std::string_view file) {
  if (file.size() < 12 || file.substr(0, 4) != "RIFF" || file.substr(8, 4) != "WAVE") {
    return std::unexpected("not a RIFF/WAVE file");
  }
  std::vector<Chunk> chunks;
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::size_t size = get_u32(file, at + 4);
    const std::size_t body = at + 8;
    chunks.push_back({std::string(file.substr(at, 4)), body, std::min(size, file.size() - body)});
    at = body + size + (size & 1);
  }
  return chunks;
}

// A small XML reader: elements, their text, comments, declarations and CDATA; attributes are
// skipped. Enough for the documents field recorders write.
struct Element {
  std::string name;
  std::string text;
  std::vector<Element> children;
};

// "65" or "x41" (after the '#'), below 0x110000.
bool numeric_reference(std::string_view digits, unsigned long& code) {
  const bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
  if (hex) digits.remove_prefix(1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
  return !digits.empty() && error == std::errc() && end == digits.data() + digits.size() && code < 0x110000;
}

std::string decoded(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out.push_back(raw[i]);
      continue;
    }
    const std::size_t end = raw.find(';', i);
    if (end == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    const std::string_view entity = raw.substr(i + 1, end - i - 1);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    const auto named = std::ranges::find(kNamed, entity, &std::pair<std::string_view, char>::first);
    if (named != std::end(kNamed)) {
      out.push_back(named->second);
    } else if (unsigned long code = 0; entity.starts_with('#') && numeric_reference(entity.substr(1), code)) {
      tavrel::support::append_utf8(out, static_cast<char32_t>(code));
    } else {
      out.append(raw.substr(i, end - i + 1));
    }
    i = end;
  }
  return out;
}

class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : text_(text) {}

  std::optional<Element> root() {
    skip_misc();
    if (at_ >= text_.size() || text_[at_] != '<') return std::nullopt;
    return element();
  }

 private:
  // Declarations, processing instructions, comments and white space between elements.
  void skip_misc() {
    for (;;) {
      while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
      if (text_.substr(at_, 4) == "<!--") {
        skip_past("-->");
      } else if (text_.substr(at_, 2) == "<?" || (text_.substr(at_, 2) == "<!" && text_.substr(at_, 9) != "<![CDATA[")) {
        skip_past(">");
      } else {
        return;
      }
    }
  }
  void skip_past(std::string_view end) {
    const std::size_t found = text_.find(end, at_);
    at_ = found == std::string_view::npos ? text_.size() : found + end.size();
  }

  // At a '<' that opens an element.
  std::optional<Element> element() {
    ++at_;
    const std::size_t name_end = text_.find_first_of(" \t\r\n/>", at_);
    if (name_end == std::string_view::npos) return std::nullopt;
    Element e{std::string(text_.substr(at_, name_end - at_)), {}, {}};
    const std::size_t tag_end = text_.find('>', name_end);
    if (tag_end == std::string_view::npos) return std::nullopt;
    at_ = tag_end + 1;
    if (text_[tag_end - 1] == '/') return e;
    for (;;) {
      const std::size_t lt = text_.find('<', at_);
      if (lt == std::string_view::npos) return std::nullopt;
      e.text += decoded(text_.substr(at_, lt - at_));
      at_ = lt;
      if (text_.substr(at_, 9) == "<![CDATA[") {
        const std::size_t end = text_.find("]]>", at_);
        if (end == std::string_view::npos) return std::nullopt;
        e.text.append(text_.substr(at_ + 9, end - at_ - 9));
        at_ = end + 3;
      } else if (text_.substr(at_, 4) == "<!--" || text_.substr(at_, 2) == "<?") {
        skip_misc();
      } else if (text_.substr(at_, 2) == "</") {
        skip_past(">");
        return e;
      } else {
        auto child = element();
        if (!child) return std::nullopt;
        e.children.push_back(std::move(*child));
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

void collect_leaves(const Element& e, std::vector<std::string>& path, std::vector<std::vector<std::string>>& out) {
  for (const Element& child : e.children) {
    path.push_back(child.name);
    if (child.children.empty()) {
      out.push_back(path);
    } else {
      collect_leaves(child, path, out);
    }
    path.pop_back();
  }
}

}  // namespace

std::string bext_body(const Bext& bext) {
  std::string body(kBextFixed, '\0');
  put_field(body, 0, 256, bext.description);
  put_field(body, 256, 32, bext.originator);
  put_field(body, 288, 32, bext.originator_reference);
  put_field(body, 320, 10, bext.origination_date);
  put_field(body, 330, 8, bext.origination_time);
  put_u32(body, kTimeReferenceAt, static_cast<std::uint32_t>(bext.time_reference & 0xFFFFFFFFu));
  put_u32(body, kTimeReferenceAt + 4, static_cast<std::uint32_t>(bext.time_reference >> 32));
  body[kVersionAt] = static_cast<char>(bext.version & 0xFF);
  body[kVersionAt + 1] = static_cast<char>(bext.version >> 8);
  return body + bext.coding_history;
}

std::optional<Bext> parse_bext(std::string_view body) {
  if (body.size() < kBextFixed) return std::nullopt;
  Bext bext;
  bext.description = get_field(body, 0, 256);
  bext.originator = get_field(body, 256, 32);
  bext.originator_reference = get_field(body, 288, 32);
  bext.origination_date = get_field(body, 320, 10);
  bext.origination_time = get_field(body, 330, 8);
  bext.time_reference =
      get_u32(body, kTimeReferenceAt) | (static_cast<std::uint64_t>(get_u32(body, kTimeReferenceAt + 4)) << 32);
  bext.version = static_cast<std::uint16_t>(static_cast<unsigned char>(body[kVersionAt]) |
                                            (static_cast<unsigned char>(body[kVersionAt + 1]) << 8));
  bext.coding_history = get_field(body, kBextFixed, body.size() - kBextFixed);
  return bext;
}

std::expected<void, std::string> add_chunks(const std::filesystem::path& path,
                                            const std::vector<std::pair<std::string, std::string>>& chunks) {
  auto file = read_all(path);
  if (!file) return std::unexpected(file.error());
  auto found = chunks_of(*file);
  if (!found) return std::unexpected(found.error());
  const auto data = std::ranges::find(*found, "data", &Chunk::id);
  if (data == found->end()) return std::unexpected("no data chunk");
  std::string inserted;
  for (const auto& [id, body] : chunks) {
    if (id.size() != 4) return std::unexpected("a chunk id has four characters");
    inserted += id + u32_text(static_cast<std::uint32_t>(body.size())) + body;
    if (body.size() & 1) inserted.push_back('\0');
  }
  file->insert(data->at - 8, inserted);
  put_u32(*file, 4, static_cast<std::uint32_t>(file->size() - 8));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file->data(), static_cast<std::streamsize>(file->size()));
  out.close();
  if (!out) return std::unexpected("cannot write " + path.string());
  return {};
}

std::expected<Metadata, std::string> read_metadata(const std::filesystem::path& path) {
  auto file = read_all(path);
  if (!file) return std::unexpected(file.error());
  auto chunks = chunks_of(*file);
  if (!chunks) return std::unexpected(chunks.error());
  Metadata out;
  for (const Chunk& chunk : *chunks) {
    const std::string_view body = std::string_view(*file).substr(chunk.at, chunk.size);
    if (chunk.id == "bext") out.bext = parse_bext(body);
    // Recorders pad the document with NULs to leave room for later edits.
    if (chunk.id == "iXML") out.ixml = std::string(body.substr(0, std::min(body.find('\0'), body.size())));
  }
  return out;
}

std::optional<std::string> ixml_text(std::string_view xml, const std::vector<std::string>& path) {
  auto root = XmlReader(xml).root();
  if (!root) return std::nullopt;
  const Element* at = &*root;
  for (const std::string& name : path) {
    const auto child = std::ranges::find(at->children, name, &Element::name);
    if (child == at->children.end()) return std::nullopt;
    at = &*child;
  }
  if (!at->children.empty()) return std::nullopt;
  return at->text;
}

std::vector<std::vector<std::string>> ixml_leaves(std::string_view xml) {
  std::vector<std::vector<std::string>> out;
  if (auto root = XmlReader(xml).root()) {
    std::vector<std::string> path;
    collect_leaves(*root, path, out);
  }
  return out;
}

}  // namespace tavrel::wav
