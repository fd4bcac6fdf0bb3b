#include "protocol/request_reader.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <memory>

#include "support/utf8.h"

namespace tavrel::protocol {
namespace {

// Memory for one item's tree, reused for every item; an item larger than this borrows more
// from the heap until it is read.
constexpr std::size_t kItemArena = 64 * 1024;

// RapidJSON's parser calls these as it goes. Outside payload.items it only watches where it is;
// each element of payload.items is built into a small tree in one arena and read at its end.
// Returning false stops the parse, and read_request then leaves everything to read_json.
class ItemsReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ItemsReader> {
 public:
  explicit ItemsReader(const rapidjson::MemoryStream& stream)
      : stream_(stream),
        arena_(std::make_unique<char[]>(kItemArena)),
        allocator_(arena_.get(), kItemArena),
        element_(rapidjson::kNullType) {}

  bool found() const { return found_; }
  std::size_t items_begin() const { return items_begin_; }
  std::size_t items_end() const { return items_end_; }
  std::vector<place::ReadItem> take_items() { return std::move(items_); }

  bool Null() { return in_element() ? value(rapidjson::Value(rapidjson::kNullType), false) : true; }
  bool Bool(bool b) { return in_element() ? value(rapidjson::Value(b), false) : true; }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    if (!in_element()) return true;
    // A number too large to be finite is an infinity, as read_json makes it (RapidJSON itself
    // stops at most of them, which then go to read_json too). One too small for a double is
    // left to read_json, which keeps what strtod makes of it. Everything else converts as
    // strtod would, correctly rounded.
    double number = 0;
    const auto [end, error] = std::from_chars(text, text + length, number);
    if (error == std::errc::result_out_of_range) {
      const auto infinite = infinite_number({text, length});
      return infinite && value(rapidjson::Value(*infinite), false);
    }
    if (error != std::errc() || end != text + length) return false;
    return value(rapidjson::Value(number), false);
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    // RapidJSON passes bytes and a lone low surrogate escape on as they are; nlohmann refuses both.
    if (!support::is_valid_utf8({text, length})) return false;
    return in_element() ? value(rapidjson::Value(text, length, allocator_), false) : true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view key(text, length);
    if (!support::is_valid_utf8(key)) return false;
    if (in_items_) {
      rapidjson::Value& object = *open_.back();
      object.AddMember(rapidjson::Value(text, length, allocator_), rapidjson::Value(rapidjson::kNullType), allocator_);
      return true;
    }
    if (depth_ == 1 && root_is_object_) {
      payload_key_ = key == "payload";
      // A later duplicate would replace the payload in nlohmann's tree.
      if (payload_key_ && ++payload_keys_ > 1) return false;
    } else if (depth_ == 2 && in_payload_) {
      items_key_ = key == "items";
      if (items_key_ && ++items_keys_ > 1) return false;
    }
    return true;
  }
  bool StartObject() {
    if (++depth_ > kMaxNesting) return false;
    if (in_element()) return value(rapidjson::Value(rapidjson::kObjectType), true);
    if (depth_ == 1) root_is_object_ = true;
    if (depth_ == 2 && payload_key_) in_payload_ = true;
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return end_container(); }
  bool StartArray() {
    if (++depth_ > kMaxNesting) return false;
    if (in_element()) return value(rapidjson::Value(rapidjson::kArrayType), true);
    if (depth_ == 3 && in_payload_ && items_key_) {
      in_items_ = true;
      items_begin_ = stream_.Tell() - 1;  // the parser has taken the '['
    }
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return end_container(); }

 private:
  // Inside payload.items, where a value is (part of) an element.
  bool in_element() const { return in_items_; }

  bool value(rapidjson::Value&& v, bool container) {
    rapidjson::Value* slot = &element_;
    if (!open_.empty()) {
      rapidjson::Value& parent = *open_.back();
      if (parent.IsArray()) {
        parent.PushBack(rapidjson::Value(rapidjson::kNullType), allocator_);
        slot = &parent[parent.Size() - 1];
      } else {
        slot = &(parent.MemberEnd() - 1)->value;  // the member its key added
      }
    }
    *slot = v;  // RapidJSON's assignment moves
    if (container) {
      open_.push_back(slot);  // its parent gains nothing until it ends, so the slot stays put
    } else if (open_.empty()) {
      element_done();
    }
    return true;
  }

  bool end_container() {
    --depth_;
    if (in_items_) {
      if (!open_.empty()) {
        open_.pop_back();
        if (open_.empty()) element_done();
      } else {  // payload.items itself
        in_items_ = false;
        found_ = true;
        items_end_ = stream_.Tell();
      }
      return true;
    }
    if (depth_ == 1 && in_payload_) in_payload_ = false;
    return true;
  }

  void element_done() {
    items_.push_back(place::read_item(element_));
    element_.SetNull();
    allocator_.Clear();
  }

  const rapidjson::MemoryStream& stream_;
  std::unique_ptr<char[]> arena_;
  rapidjson::MemoryPoolAllocator<> allocator_;
  rapidjson::Value element_;
  std::vector<rapidjson::Value*> open_;  // the element's containers not yet ended
  std::vector<place::ReadItem> items_;

  std::size_t depth_ = 0;
  bool root_is_object_ = false;
  bool payload_key_ = false, in_payload_ = false;
  bool items_key_ = false, in_items_ = false, found_ = false;
  int payload_keys_ = 0, items_keys_ = 0;
  std::size_t items_begin_ = 0, items_end_ = 0;
};

bool is_send(const nlohmann::json& tree) {
  if (!tree.is_object()) return false;
  const auto op = tree.find("op");
  return op != tree.end() && op->is_string() && op->get_ref<const std::string&>() == "send";
}

}  // namespace

std::expected<Request, std::string> read_request(std::string_view text) {
  OversizedIntegers oversized;
  {
    rapidjson::MemoryStream stream(text.data(), text.size());
    ItemsReader items(stream);
    rapidjson::Reader parser;
    const bool parsed = !parser.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, items).IsError();
    if (parsed && items.found()) {
      // The rest of the request, with an empty array where the items were.
      std::string rest;
      rest.reserve(text.size() - (items.items_end() - items.items_begin()) + 2);
      rest.append(text.substr(0, items.items_begin())).append("[]").append(text.substr(items.items_end()));
      if (auto tree = read_json(rest, &oversized); tree && is_send(*tree)) {
        return Request{std::move(*tree), items.take_items(), std::move(oversized)};
      }
    }
  }
  auto tree = read_json(text, &oversized);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return Request{std::move(*tree), std::nullopt, std::move(oversized)};
}

}  // namespace tavrel::protocol
