#pragma once
// The strict rules of every JSON text this program reads, over simdjson's
// on-demand parser: no byte-order mark, valid UTF-8 (no lone surrogate in an
// escape either), only JSON whitespace around the value (a NUL byte anywhere
// is refused), at most kMaxDepth levels of nesting, numbers of the JSON
// grammar with the kind of their written form (only a plain digit string
// within 64 bits is unsigned, so "443.0", "4.43e2", "-0" and "-1" never read
// as a port).
//
// An `Item` is one value of the text, read once, front to back: a reader asks
// for its kind, then reads it as that kind or skips it. Skipping walks the
// value to the end and checks it as well, since the on-demand parser would
// otherwise pass over what it is not asked for. Keys are compared unescaped.
// Repeated keys are the caller's to judge (the record readers refuse the
// ones they know).

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/strict_reader.hpp"  // kMaxDepth
#include "util/format.hpp"
#include "util/result.hpp"

namespace vantrel::json {

// The JSON kinds as the strict rules tell them apart.
enum class Kind { Null, Boolean, String, Unsigned, Negative, Float, Array, Object };

namespace strict_detail {

namespace od = simdjson::ondemand;

std::unexpected<Error> text_failure(simdjson::error_code code);
std::unexpected<Error> too_deep();
bool is_json_space(char c);

// The number at the start of `token` (the parser's token may carry the
// whitespace after it): its kind, or a failure when the token is not exactly
// one JSON number or one too large for a double.
Result<Kind> number_kind(std::string_view token, std::string_view& written);

}  // namespace strict_detail

// The bytes a text needs after its end for the parser to read it in place.
inline constexpr std::size_t kReadPadding = simdjson::SIMDJSON_PADDING;

template <typename Node>
class BasicItem {
 public:
  BasicItem(Node& node, int depth) : node_(&node), depth_(depth) {}

  // Call once, before any other read.
  Result<Kind> kind() {
    namespace od = strict_detail::od;
    od::json_type type{};
    if (auto e = node_->type().get(type)) return strict_detail::text_failure(e);
    switch (type) {
      case od::json_type::array: return Kind::Array;
      case od::json_type::object: return Kind::Object;
      case od::json_type::string: return Kind::String;
      case od::json_type::boolean: return Kind::Boolean;
      case od::json_type::null: return Kind::Null;
      case od::json_type::number: {
        std::string_view token;
        auto raw = node_->raw_json_token();  // a value's is plain, the document's a result
        if constexpr (std::is_same_v<decltype(raw), std::string_view>) {
          token = raw;
        } else if (auto e = std::move(raw).get(token)) {
          return strict_detail::text_failure(e);
        }
        auto kind = strict_detail::number_kind(token, number_);
        if (kind && *kind == Kind::Unsigned) unsigned_ = parse_digits(number_);
        if (kind) read_token_ = number_;
        return kind;
      }
    }
    return strict_detail::text_failure(simdjson::INCORRECT_TYPE);
  }

  // The unescaped string; it lives as long as the text's reader.
  Result<std::string_view> text() {
    // A string without escapes is taken as it stands in the text (the parser
    // has checked its bytes and its closing quote); only one with a
    // backslash is unescaped.
    auto raw = node_->raw_json_token();
    std::string_view token;
    if constexpr (std::is_same_v<decltype(raw), std::string_view>) {
      token = raw;
    } else if (auto e = std::move(raw).get(token)) {
      return strict_detail::text_failure(e);
    }
    std::size_t end = 1;
    while (end < token.size() && token[end] != '"' && token[end] != '\\') ++end;
    if (end < token.size() && token[end] == '"') {
      read_token_ = token.substr(0, end + 1);
      // The parser moves past a value left unread later, by its depth only,
      // and takes a string followed by ':' for a key, so that `["a":1}`
      // would pass for an array. No value is followed by ':', and the token
      // runs up to the next structural character (the padding is readable).
      if constexpr (std::is_same_v<Node, strict_detail::od::value>) {
        if (token.data()[token.size()] == ':') {
          return strict_detail::text_failure(simdjson::TAPE_ERROR);
        }
      }
      return token.substr(1, end - 1);
    }
    std::string_view s;
    if (auto e = node_->get_string().get(s)) return strict_detail::text_failure(e);
    return s;
  }

  Result<bool> boolean() {
    if constexpr (kRoot) {
      if (auto atom = root_atom("true"); atom) return true;
      if (auto atom = root_atom("false"); atom) return false;
      return strict_detail::text_failure(simdjson::T_ATOM_ERROR);
    } else {
      bool b = false;
      if (auto e = node_->get_bool().get(b)) return strict_detail::text_failure(e);
      return b;
    }
  }

  // Checks that a value of kind Null is exactly `null`.
  Result<void> null() {
    if constexpr (kRoot) {
      if (!root_atom("null")) return strict_detail::text_failure(simdjson::N_ATOM_ERROR);
      return {};
    } else {
      bool is_null = false;
      if (auto e = node_->is_null().get(is_null)) return strict_detail::text_failure(e);
      if (!is_null) return strict_detail::text_failure(simdjson::N_ATOM_ERROR);
      return {};
    }
  }

  // After kind() gave Unsigned.
  std::uint64_t unsigned_value() const { return unsigned_; }
  // After kind() gave a number kind: the number as written.
  std::string_view written_number() const { return number_; }

  // `each(Item&)` for every element, in order; its first failure stops the walk.
  template <typename Each>
  Result<void> elements(Each&& each) {
    return counted_elements(nullptr, std::forward<Each>(each));
  }

  // As elements(), but first `count(n)` with the number of elements, found
  // by a pass over the parser's index of the array before any element is
  // read (a malformed array fails there), so that a caller can make room
  // for exactly what the array holds. A null `count` skips the pass.
  template <typename Count, typename Each>
  Result<void> counted_elements(Count&& count, Each&& each) {
    if (depth_ > kMaxDepth) return strict_detail::too_deep();
    strict_detail::od::array array;
    if (auto e = node_->get_array().get(array)) return strict_detail::text_failure(e);
    if constexpr (!std::is_null_pointer_v<std::remove_cvref_t<Count>>) {
      std::size_t n = 0;
      if (auto e = array.count_elements().get(n)) return strict_detail::text_failure(e);
      count(n);
    }
    for (auto element : array) {
      strict_detail::od::value value;
      if (auto e = std::move(element).get(value)) return strict_detail::text_failure(e);
      BasicItem<strict_detail::od::value> item(value, depth_ + 1);
      if (auto r = each(item); !r) return r;
    }
    return {};
  }

  // `each(key, Item&)` for every member, in order, with the key unescaped.
  template <typename Each>
  Result<void> members(Each&& each) {
    if (depth_ > kMaxDepth) return strict_detail::too_deep();
    strict_detail::od::object object;
    if (auto e = node_->get_object().get(object)) return strict_detail::text_failure(e);
    for (auto member : object) {
      strict_detail::od::field field;
      if (auto e = std::move(member).get(field)) return strict_detail::text_failure(e);
      // A key without escapes is taken as it stands in the text (the parser
      // has checked it); only one with a backslash is unescaped.
      const char* start = field.key().raw();
      const char* end = start;
      while (*end != '"' && *end != '\\') ++end;
      std::string_view key(start, static_cast<std::size_t>(end - start));
      if (*end != '"') {
        if (auto e = field.unescaped_key().get(key)) return strict_detail::text_failure(e);
      }
      BasicItem<strict_detail::od::value> item(field.value(), depth_ + 1);
      if (auto r = each(key, item); !r) return r;
    }
    return {};
  }

  // Reads the value to its end under the strict rules and drops it.
  Result<void> skip() {
    auto k = kind();
    if (!k) return std::unexpected(k.error());
    switch (*k) {
      case Kind::Null: return null();
      case Kind::Boolean:
        if (auto b = boolean(); !b) return std::unexpected(b.error());
        return {};
      case Kind::String:
        if (auto s = text(); !s) return std::unexpected(s.error());
        return {};
      case Kind::Unsigned:
      case Kind::Negative:
      case Kind::Float: return {};
      case Kind::Array: return elements([](auto& item) { return item.skip(); });
      case Kind::Object: return members([](std::string_view, auto& item) { return item.skip(); });
    }
    return {};
  }

  int depth() const { return depth_; }
  // The value's token when it was read from the text alone (a number, a
  // string without escapes): the parser has not moved past it, so for the
  // root the caller checks what follows the token itself. Empty otherwise.
  std::string_view read_token() const { return read_token_; }

 private:
  static constexpr bool kRoot = std::is_same_v<Node, strict_detail::od::document>;

  // Whether the root value's token starts with `atom`. The parser's own
  // reading of a root atom refuses whitespace after it and takes letters,
  // digits or a string right after it; here the atom alone becomes the read
  // token, whose surroundings the parser of the whole text then checks.
  bool root_atom(std::string_view atom) {
    std::string_view token;
    if (node_->raw_json_token().get(token)) return false;
    if (!token.starts_with(atom)) return false;
    read_token_ = token.substr(0, atom.size());
    return true;
  }

  static std::uint64_t parse_digits(std::string_view digits) {
    std::uint64_t n = 0;
    for (char c : digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return n;
  }

  Node* node_;
  int depth_;  // the nesting level this value's own members or elements sit at, minus one
  std::string_view number_;
  std::uint64_t unsigned_ = 0;
  std::string_view read_token_;
};

using Item = BasicItem<strict_detail::od::value>;
using RootItem = BasicItem<strict_detail::od::document>;

// Reads one whole text under the strict rules: `read(RootItem&)` reads the
// root value (to its end: what it does not want it skips), then only
// whitespace may follow. The text is read in place when `capacity` (the
// bytes owned from text.data()) leaves kReadPadding bytes after it, from a
// padded copy otherwise. The reader's own failure, or the text's, is the result.
class StrictParser {
 public:
  template <typename Read>
  Result<void> read(std::string_view text, std::size_t capacity, Read&& read) {
    if (auto checked = check_bytes(text); !checked) return checked;
    simdjson::padded_string copy;
    simdjson::padded_string_view view;
    if (capacity >= text.size() + kReadPadding) {
      view = simdjson::padded_string_view(text.data(), text.size(), capacity);
    } else {
      copy = simdjson::padded_string(text);
      view = copy;
    }
    strict_detail::od::document doc;
    if (auto e = parser_.iterate(view).get(doc)) return strict_detail::text_failure(e);
    RootItem root(doc, 1);
    if (auto r = read(root); !r) return r;
    if (!root.read_token().empty()) return check_lone_token(view, root.read_token());
    return check_end(doc);
  }

  Result<void> read(std::string_view text, auto&& read_root) {
    return this->read(text, 0, std::forward<decltype(read_root)>(read_root));
  }

 private:
  static Result<void> check_bytes(std::string_view text);
  static Result<void> check_end(strict_detail::od::document& doc);
  static Result<void> check_lone_token(std::string_view text, std::string_view token);

  strict_detail::od::parser parser_;
};

}  // namespace vantrel::json
