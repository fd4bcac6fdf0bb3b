// The item state chunk (GetItemStateChunk, SetItemStateChunk): an item and its takes as REAPER's
// project text.
//
// What it relies on (doc: the SDK says only "the RPPXML state of an item"; code: ReaTeam's
// "State Chunk Definitions", the community's description of that text, and public scripts that
// edit it):
// - one block "<ITEM" ... ">", a property per line, nested blocks "<NAME" ... ">"; tokens apart
//   by spaces, one that holds a space in quotes (" or, when it holds one, ' or `);
// - item lines POSITION, SNAPOFFS, LENGTH, LOOP, ALLTAKES, FADEIN and FADEOUT (shape, length,
//   then more), MUTE, SEL, IGUID, a <NOTES> block of lines that start with "|", and VOLPAN (item
//   volume, the first take's pan and volume, pan law); then the first take's lines NAME, SOFFS,
//   PLAYRATE (rate, preserve pitch, pitch, ...), CHANMODE, GUID and its <SOURCE> block; every
//   further take starts with a line "TAKE" ("TAKE SEL" for the active one) and has TAKEVOLPAN
//   (pan, volume, pan law);
// - sources: <SOURCE WAVE> with FILE; <SOURCE SECTION> with LENGTH and STARTPOS (source seconds),
//   OVERLAP (the crossfade at its loop point, seconds), MODE (2 section and reversed, 3 reversed)
//   and the source it wraps; <SOURCE EMPTY> for a take without media; numbers with 14 decimals.
// Our choices, each so that a mistake shows: P_EXT values are an <EXT> block of "key value" lines
// and take FX a <TAKEFX> block of "FX name enabled offline" lines (REAPER's forms for them do not
// matter here), in-project MIDI <SOURCE MIDI> with LENGTH_QN. Setting a chunk keeps the item and
// makes every take and source a new object (whether REAPER keeps take pointers is unk); a section
// without OVERLAP gets 0.01 s, REAPER's default in the item properties (unk for the chunk). A line
// or block the stand-in does not know, a malformed one or unbalanced blocks make SetItemStateChunk
// fail (false, a fault) and change nothing. Getting into a buffer too small for the whole text
// fails and leaves the buffer as it was (unk: REAPER may cut the text short instead).
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "model_objects.h"

namespace reaper_sim {
namespace {

constexpr double kDefaultOverlap = 0.01;

// A line of tokens, or a block: its opening line's tokens and what it holds.
struct Node {
  std::vector<std::string> tokens;
  bool block = false;
  std::vector<Node> children;
};

std::vector<std::string> tokenize(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    const char c = line[i];
    if (c == '"' || c == '\'' || c == '`') {
      const std::size_t close = line.find(c, i + 1);
      if (close == std::string_view::npos) {
        out.emplace_back(line.substr(i + 1));
        break;
      }
      out.emplace_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      std::size_t end = i;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
      out.emplace_back(line.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

std::optional<Node> parse(std::string_view text, std::string& error) {
  std::vector<Node> stack;
  std::optional<Node> root;
  std::size_t at = 0;
  while (at <= text.size() && !root) {
    const std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() + 1 : end + 1;
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    if (line.front() == '|') {  // a notes line, raw
      if (stack.empty()) return error = "a line outside the item", std::nullopt;
      stack.back().children.push_back({{std::string(line)}, false, {}});
      continue;
    }
    if (line.back() == '\r') line.remove_suffix(1);
    if (line == ">") {
      if (stack.empty()) return error = "a \">\" without its block", std::nullopt;
      Node done = std::move(stack.back());
      stack.pop_back();
      if (stack.empty()) {
        root = std::move(done);
      } else {
        stack.back().children.push_back(std::move(done));
      }
      continue;
    }
    if (line.front() == '<') {
      Node block{tokenize(line.substr(1)), true, {}};
      if (block.tokens.empty()) return error = "a block without a name", std::nullopt;
      stack.push_back(std::move(block));
      continue;
    }
    if (stack.empty()) return error = "a line outside the item: " + std::string(line), std::nullopt;
    stack.back().children.push_back({tokenize(line), false, {}});
  }
  if (!root) return error = "the item's block is not closed", std::nullopt;
  for (; at < text.size(); ++at) {
    if (text[at] != ' ' && text[at] != '\t' && text[at] != '\r' && text[at] != '\n') {
      return error = "text after the item's block", std::nullopt;
    }
  }
  if (root->tokens[0] != "ITEM") return error = "not an item: <" + root->tokens[0], std::nullopt;
  return root;
}

std::string quoted(const std::string& token) {
  if (!token.empty() && token.find_first_of(" \t\"'`") == std::string::npos) return token;
  for (const char q : {'"', '\'', '`'}) {
    if (token.find(q) == std::string::npos) return q + token + q;
  }
  return '"' + token + '"';  // all three: cannot be written as REAPER writes it
}

std::string number(double v) { return fmt::format("{:.14f}", v); }

std::optional<double> to_number(const std::string& token) {
  char* end = nullptr;
  const double v = std::strtod(token.c_str(), &end);
  if (token.empty() || end != token.c_str() + token.size()) return std::nullopt;
  return v;
}

void write_ext(std::string& out, const std::map<std::string, std::string>& ext) {
  if (ext.empty()) return;
  out += "<EXT\n";
  for (const auto& [k, v] : ext) out += quoted(k) + ' ' + quoted(v) + '\n';
  out += ">\n";
}

}  // namespace

std::string Model::item_chunk(const Item* item) const {
  const ItemProps& p = item->props;
  std::string out = "<ITEM\n";
  out += "POSITION " + number(p.position) + '\n';
  out += "SNAPOFFS " + number(p.snap_offset) + '\n';
  out += "LENGTH " + number(p.length) + '\n';
  out += fmt::format("LOOP {}\nALLTAKES 0\n", p.loop_source ? 1 : 0);
  out += fmt::format("FADEIN {} {} {}\n", p.fade_in_shape, number(p.fade_in), number(p.fade_in_auto));
  out += fmt::format("FADEOUT {} {} {}\n", p.fade_out_shape, number(p.fade_out), number(p.fade_out_auto));
  out += fmt::format("MUTE {} 0\nSEL {}\nIGUID {}\n", p.mute ? 1 : 0, p.selected ? 1 : 0, p.guid);
  if (!p.notes.empty()) {
    out += "<NOTES\n";
    std::size_t at = 0;
    for (;;) {
      const std::size_t end = p.notes.find('\n', at);
      out += '|' + p.notes.substr(at, end == std::string::npos ? std::string::npos : end - at) + '\n';
      if (end == std::string::npos) break;
      at = end + 1;
    }
    out += ">\n";
  }
  write_ext(out, p.ext);
  const std::function<void(const Source*)> source = [&](const Source* s) {
    switch (s->kind) {
      case SourceKind::File:
        out += "<SOURCE WAVE\nFILE " + quoted(s->file) + "\n>\n";
        return;
      case SourceKind::Section:
        out += "<SOURCE SECTION\nLENGTH " + number(s->section_length) + "\nSTARTPOS " + number(s->section_offset) +
               "\nOVERLAP " + number(s->section_overlap) + '\n';
        if (s->reversed) out += "MODE 2\n";
        if (s->parent != nullptr) source(s->parent);
        out += ">\n";
        return;
      case SourceKind::Midi:
        out += "<SOURCE MIDI\nLENGTH_QN " + number(s->length) + "\n>\n";
        return;
      case SourceKind::Placeholder:
        out += "<SOURCE EMPTY\n>\n";
        return;
    }
  };
  if (item->takes.empty()) out += fmt::format("VOLPAN {} 0 1 -1\n", number(p.volume));
  for (std::size_t t = 0; t < item->takes.size(); ++t) {
    const Take* take = item->takes[t];
    const TakeProps& tp = take->props;
    if (t == 0) {
      out += "NAME " + quoted(tp.name) + '\n';
      out += fmt::format("VOLPAN {} {} {} -1\n", number(p.volume), number(tp.pan), number(tp.volume));
    } else {
      out += static_cast<int>(t) == p.active_take ? "TAKE SEL\n" : "TAKE\n";
      out += "NAME " + quoted(tp.name) + '\n';
      out += fmt::format("TAKEVOLPAN {} {} -1\n", number(tp.pan), number(tp.volume));
    }
    out += "SOFFS " + number(tp.start_offset) + '\n';
    out += fmt::format("PLAYRATE {} {} {} -1 0 0.0025\n", number(tp.play_rate), tp.preserve_pitch ? 1 : 0,
                       number(tp.pitch));
    out += "CHANMODE 0\nGUID " + tp.guid + '\n';
    write_ext(out, tp.ext);
    if (!tp.fx.empty()) {
      out += "<TAKEFX\n";
      for (const TakeFx& fx : tp.fx) out += fmt::format("FX {} {} {}\n", quoted(fx.name), fx.enabled ? 1 : 0, fx.offline ? 1 : 0);
      out += ">\n";
    }
    if (take->source != nullptr) source(take->source);
  }
  out += ">\n";
  return out;
}

bool Model::GetItemStateChunk(MediaItem* it, char* buf, int size, bool /*is_undo*/) {
  const Item* item = live<Item>(it, "GetItemStateChunk");
  if (item == nullptr || buf == nullptr) return false;
  const std::string text = item_chunk(item);
  if (size <= 0 || text.size() + 1 > static_cast<std::size_t>(size)) return false;
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return true;
}

bool Model::SetItemStateChunk(MediaItem* it, const char* chunk, bool /*is_undo*/) {
  Item* item = live<Item>(it, "SetItemStateChunk");
  if (item == nullptr) return false;
  std::string error;
  std::vector<Source*> made;  // every source built, to be let go on failure
  const auto fail = [&](std::string why) {
    for (Source* s : made) s->alive = false;
    fault("SetItemStateChunk: " + why);
    return false;
  };
  if (chunk == nullptr) return fail("no text");
  const std::optional<Node> root = parse(chunk, error);
  if (!root) return fail(error);

  const std::function<Source*(const Node&)> build = [&](const Node& node) -> Source* {
    if (node.tokens.size() != 2 || node.tokens[0] != "SOURCE") return error = "a source block <" + node.tokens[0], nullptr;
    const std::string& type = node.tokens[1];
    std::map<std::string, std::string> values;
    const Node* inner = nullptr;
    for (const Node& child : node.children) {
      if (child.block) {
        if (inner != nullptr || type != "SECTION") return error = "a block inside <SOURCE " + type, nullptr;
        inner = &child;
      } else if (child.tokens.size() != 2 || !values.emplace(child.tokens[0], child.tokens[1]).second) {
        return error = "a line of <SOURCE " + type + ": " + (child.tokens.empty() ? "" : child.tokens[0]), nullptr;
      }
    }
    const auto known = [&](std::initializer_list<const char*> keys) {
      for (const auto& [k, v] : values) {
        if (std::find_if(keys.begin(), keys.end(), [&](const char* key) { return k == key; }) == keys.end()) {
          error = "<SOURCE " + type + "> does not know " + k;
          return false;
        }
      }
      return true;
    };
    if (type == "WAVE") {
      if (!known({"FILE"})) return nullptr;
      if (!values.contains("FILE")) return error = "a WAVE source without FILE", nullptr;
      Source* s = open_file_source(values["FILE"], true);
      if (s == nullptr) return error = "cannot open " + values["FILE"], nullptr;
      made.push_back(s);
      return s;
    }
    if (type == "EMPTY" || type == "MIDI") {
      if (!known({"LENGTH_QN"})) return nullptr;
      Source* s = make<Source>();
      made.push_back(s);
      s->kind = type == "EMPTY" ? SourceKind::Placeholder : SourceKind::Midi;
      if (type == "MIDI") s->length = to_number(values["LENGTH_QN"]).value_or(0);
      return s;
    }
    if (type != "SECTION") return error = "a source type the stand-in does not know: " + type, nullptr;
    if (!known({"LENGTH", "STARTPOS", "OVERLAP", "MODE"})) return nullptr;
    if (inner == nullptr) return error = "a section without the source it wraps", nullptr;
    Source* parent = build(*inner);
    if (parent == nullptr) return nullptr;
    const std::optional<double> length = to_number(values.contains("LENGTH") ? values["LENGTH"] : "0");
    const std::optional<double> start = to_number(values.contains("STARTPOS") ? values["STARTPOS"] : "0");
    const std::optional<double> overlap =
        values.contains("OVERLAP") ? to_number(values["OVERLAP"]) : std::optional<double>(kDefaultOverlap);
    const std::string mode = values.contains("MODE") ? values["MODE"] : "0";
    if (!length || !start || !overlap || *overlap < 0 || (mode != "0" && mode != "2" && mode != "3")) {
      return error = "a malformed section", nullptr;
    }
    Source* s = make<Source>();
    made.push_back(s);
    s->kind = SourceKind::Section;
    s->reversed = mode != "0";
    s->section_offset = mode == "3" ? 0 : *start;
    s->section_length = mode == "3" ? parent->length : *length;
    s->section_overlap = *overlap;
    if (!(s->section_length > 0) || s->section_offset < 0) return error = "a section of no length", nullptr;
    s->length = s->section_length;
    s->parent = parent;
    parent->child = s;
    return s;
  };

  ItemProps props = item->props;
  props.notes.clear();
  props.ext.clear();
  props.active_take = 0;
  struct ChunkTake {
    TakeProps props;
    Source* source = nullptr;
  };
  std::vector<ChunkTake> takes;
  double first_pan = 0, first_volume = 1;
  const auto take = [&]() -> ChunkTake& {
    if (takes.empty()) {
      takes.push_back({});
      takes.back().props.pan = first_pan;
      takes.back().props.volume = first_volume;
    }
    return takes.back();
  };
  const auto numbers = [&](const Node& line, std::size_t count, std::vector<double>& out) {
    out.clear();
    for (std::size_t i = 1; i < line.tokens.size() && out.size() < count; ++i) {
      const auto v = to_number(line.tokens[i]);
      if (!v) return false;
      out.push_back(*v);
    }
    return out.size() == count;
  };
  std::vector<double> v;
  for (const Node& node : root->children) {
    const std::string& key = node.tokens.empty() ? std::string() : node.tokens[0];
    if (node.block) {
      if (key == "NOTES") {
        for (std::size_t i = 0; i < node.children.size(); ++i) {
          const Node& line = node.children[i];
          if (line.block || line.tokens.size() != 1 || line.tokens[0].front() != '|') return fail("a malformed <NOTES>");
          if (i > 0) props.notes += '\n';
          props.notes += line.tokens[0].substr(1);
        }
      } else if (key == "EXT") {
        auto& ext = takes.empty() ? props.ext : take().props.ext;
        for (const Node& line : node.children) {
          if (line.block || line.tokens.size() != 2) return fail("a malformed <EXT>");
          ext[line.tokens[0]] = line.tokens[1];
        }
      } else if (key == "TAKEFX") {
        for (const Node& line : node.children) {
          if (line.block || line.tokens.size() != 4 || line.tokens[0] != "FX") return fail("a malformed <TAKEFX>");
          take().props.fx.push_back({line.tokens[1], line.tokens[2] == "1", line.tokens[3] == "1"});
        }
      } else if (key == "SOURCE") {
        ChunkTake& t = take();
        if (t.source != nullptr) return fail("a take with two sources");
        t.source = build(node);
        if (t.source == nullptr) return fail(error);
      } else {
        return fail("a block the stand-in does not know: <" + key);
      }
      continue;
    }
    if (key == "POSITION" && numbers(node, 1, v)) {
      props.position = v[0];
    } else if (key == "SNAPOFFS" && numbers(node, 1, v)) {
      props.snap_offset = v[0];
    } else if (key == "LENGTH" && numbers(node, 1, v)) {
      props.length = v[0];
    } else if (key == "LOOP" && numbers(node, 1, v)) {
      props.loop_source = v[0] != 0;
    } else if (key == "ALLTAKES" && numbers(node, 1, v)) {
    } else if ((key == "FADEIN" || key == "FADEOUT") && numbers(node, 3, v) && v[0] >= 0 && v[0] <= 6 &&
               v[0] == static_cast<int>(v[0])) {
      (key == "FADEIN" ? props.fade_in_shape : props.fade_out_shape) = static_cast<int>(v[0]);
      (key == "FADEIN" ? props.fade_in : props.fade_out) = v[1];
      (key == "FADEIN" ? props.fade_in_auto : props.fade_out_auto) = v[2];
    } else if (key == "MUTE" && numbers(node, 2, v)) {
      props.mute = v[0] != 0;
    } else if (key == "SEL" && numbers(node, 1, v)) {
      props.selected = v[0] != 0;
    } else if (key == "IGUID" && node.tokens.size() == 2) {
      props.guid = node.tokens[1];
    } else if (key == "VOLPAN" && takes.size() <= 1 && numbers(node, 4, v)) {
      props.volume = v[0];
      first_pan = v[1];
      first_volume = v[2];
      if (!takes.empty()) {
        takes[0].props.pan = v[1];
        takes[0].props.volume = v[2];
      }
    } else if (key == "TAKE" && (node.tokens.size() == 1 || (node.tokens.size() == 2 && node.tokens[1] == "SEL"))) {
      take();  // the first take, when it had no line of its own
      takes.push_back({});
      if (node.tokens.size() == 2) props.active_take = static_cast<int>(takes.size()) - 1;
    } else if (key == "NAME" && node.tokens.size() == 2) {
      take().props.name = node.tokens[1];
    } else if (key == "TAKEVOLPAN" && takes.size() > 1 && numbers(node, 3, v)) {
      take().props.pan = v[0];
      take().props.volume = v[1];
    } else if (key == "SOFFS" && numbers(node, 1, v)) {
      take().props.start_offset = v[0];
    } else if (key == "PLAYRATE" && numbers(node, 3, v)) {
      take().props.play_rate = v[0];
      take().props.preserve_pitch = v[1] != 0;
      take().props.pitch = v[2];
    } else if (key == "CHANMODE" && numbers(node, 1, v)) {
    } else if (key == "GUID" && node.tokens.size() == 2) {
      take().props.guid = node.tokens[1];
    } else {
      return fail("a line the stand-in does not know or cannot read: " + key);
    }
  }
  for (const ChunkTake& t : takes) {
    if (t.props.guid.empty()) return fail("a take without GUID");
  }

  // The item stays; everything it held is new.
  for (Take* old : item->takes) kill_take(old);
  item->takes.clear();
  item->props = props;
  for (const ChunkTake& t : takes) {
    Take* made_take = make<Take>();
    made_take->props = t.props;
    made_take->item = item;
    made_take->source = t.source;
    if (t.source != nullptr) t.source->take = made_take;
    item->takes.push_back(made_take);
  }
  if (item->track != nullptr) sort_items(item->track);
  touch(project_of(item));
  return true;
}

}  // namespace reaper_sim
