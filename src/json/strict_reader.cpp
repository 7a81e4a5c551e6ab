#include "json/strict_reader.hpp"

#include <algorithm>

#include "util/format.hpp"
#include "util/text.hpp"

namespace vantrel::json {
namespace {

// Builds a Value from nlohmann's SAX events, recording repeated keys and
// stopping at the nesting limit.
class StrictBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  explicit StrictBuilder(Document& doc) : doc_(doc) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t& /*text*/) { return put(Value(v)); }
  bool string(string_t& v) { return put(Value(std::move(v))); }
  bool binary(binary_t& /*v*/) { return false; }

  bool start_object(std::size_t /*size*/) { return open(Value::object()); }
  bool start_array(std::size_t /*size*/) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    Frame& top = stack_.back();
    top.pending_is_repeat = top.value->contains(k);
    if (top.pending_is_repeat) {
      std::vector<std::string> path;
      path.reserve(stack_.size());
      for (std::size_t i = 1; i < stack_.size(); ++i) path.push_back(stack_[i].name_in_parent);
      doc_.duplicates.push_back(DuplicateKey{std::move(path), k});
    }
    top.pending_key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Value* value;
    std::string name_in_parent;  // key or decimal index of this container
    std::string pending_key;
    bool pending_is_repeat = false;
  };

  // Places a finished value into the current container (or as the root) and
  // returns where it now lives.
  Value* place(Value&& v, std::string& name_out) {
    if (stack_.empty()) {
      doc_.value = std::move(v);
      return &doc_.value;
    }
    Frame& top = stack_.back();
    if (top.value->is_object()) {
      name_out = top.pending_key;
      if (top.pending_is_repeat) {
        Value& slot = (*top.value)[top.pending_key];
        slot = std::move(v);
        return &slot;
      }
      // A new key: append without a second search of the members.
      auto& members = top.value->get_ref<Value::object_t&>();
      std::vector<Value::object_t::value_type>& entries = members;
      entries.emplace_back(std::move(top.pending_key), std::move(v));
      return &entries.back().second;
    }
    name_out = std::to_string(top.value->size());
    top.value->push_back(std::move(v));
    return &top.value->back();
  }

  bool put(Value&& v) {
    std::string ignored;
    place(std::move(v), ignored);
    return true;
  }

  bool open(Value&& container) {
    if (static_cast<int>(stack_.size()) >= kMaxDepth) {
      error_ = format_text("nesting deeper than {} levels", kMaxDepth);
      return false;
    }
    std::string name;
    Value* where = place(std::move(container), name);
    stack_.push_back(Frame{where, std::move(name), {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Document& doc_;
  std::vector<Frame> stack_;
  std::string error_;
};

}  // namespace

KeyList Document::duplicated_keys_at(const std::vector<std::string>& object_path) const {
  KeyList keys;
  for (const DuplicateKey& d : duplicates) {
    if (d.object_path == object_path && std::find(keys.begin(), keys.end(), d.key) == keys.end()) {
      keys.push_back(d.key);
    }
  }
  return keys;
}

Result<Document> parse_strict(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("JSON text starts with a byte-order mark");
  // nlohmann checks UTF-8 inside strings only; outside them any non-ASCII
  // byte is a syntax error anyway, so this whole-text check adds one clear message.
  if (!is_valid_utf8(text)) return fail("JSON text is not valid UTF-8");
  Document doc;
  StrictBuilder builder(doc);
  const bool ok = Value::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::detail::input_format_t::json, true, false);
  if (!ok) {
    return fail(builder.error().empty() ? std::string("invalid JSON text") : builder.error());
  }
  return doc;
}

}  // namespace vantrel::json
