#include "json/strict_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "json/strict_text.hpp"
#include "util/format.hpp"

namespace vantrel::json {
namespace {

// Builds a Value from SAX-style events (in nlohmann's naming), recording
// repeated keys and stopping at the nesting limit.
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
    top.pending_slot = top.find(k);
    if (top.pending_slot && !top.reported(*top.pending_slot)) {
      doc_.repeated_keys.add(path_of_top(), k);
    }
    top.pending_key = std::move(k);
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  using Members = std::vector<Value::object_t::value_type>;

  // Objects up to this size are searched member by member; a larger one gets
  // an open-addressing index of member positions (hashes of the keys the
  // object already holds, no copies), so a new key costs the same whatever
  // the size of its object.
  static constexpr std::size_t kLinearSearchMembers = 16;

  // Linear probing over a power-of-two table kept at most half full, so that the mask works as a
  // modulo and a probe always meets a free slot.
  class KeyIndex {
   public:
    bool empty() const { return slots_.empty(); }

    // The member whose key is `k`, or nothing.
    std::optional<std::size_t> find(const Members& entries, const std::string& k) const {
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t at = hash(k) & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = slots_[at];
        // Members are never taken out of the table, so a free slot proves the key is absent.
        if (slot == 0) return std::nullopt;
        if (entries[slot - 1].first == k) return slot - 1;
      }
    }

    // Adds member `position` (its key is not in the index yet).
    void add(const Members& entries, std::size_t position) {
      // The new member is already in `entries`, so a rebuild covers it too. A table of 64 takes
      // members up to the 31st; the 32nd gives 33 * 2 = 66 and doubles it to 128.
      if ((entries.size() + 1) * 2 > slots_.size()) {
        rebuild(entries, std::max<std::size_t>(64, slots_.size() * 2));
        return;
      }
      insert(entries[position].first, position);
    }

    void rebuild(const Members& entries, std::size_t size) {
      while (size < entries.size() * 2 + 2) size *= 2;
      slots_.assign(size, 0);
      for (std::size_t i = 0; i < entries.size(); ++i) insert(entries[i].first, i);
    }

   private:
    static std::size_t hash(const std::string& k) { return std::hash<std::string>{}(k); }

    void insert(const std::string& k, std::size_t position) {
      const std::size_t mask = slots_.size() - 1;
      std::size_t at = hash(k) & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = static_cast<std::uint32_t>(position + 1);
    }

    std::vector<std::uint32_t> slots_;  // member position + 1; 0 is free
  };

  static constexpr std::size_t kNoPath = static_cast<std::size_t>(-1);

  struct Frame {
    Value* value;
    std::string name_in_parent;  // key or decimal index of this container
    std::size_t path;            // its step in the repeated-key record, once needed
    std::string pending_key;
    std::optional<std::size_t> pending_slot;                    // member index of a repeated key
    KeyIndex index;                                             // large objects only
    std::vector<bool> recorded;                                 // by member: repeat recorded

    Members& members() { return value->get_ref<Value::object_t&>(); }

    // Up to 16 members are scanned. The first search among 17 builds the index from all of them,
    // and remember() keeps it current from then on.
    std::optional<std::size_t> find(const std::string& k) {
      const Members& entries = members();
      if (entries.size() <= kLinearSearchMembers) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
          if (entries[i].first == k) return i;
        }
        return std::nullopt;
      }
      if (index.empty()) index.rebuild(entries, 64);
      return index.find(entries, k);
    }

    // Whether the repeat of member `slot` was recorded before; records it.
    bool reported(std::size_t slot) {
      if (recorded.size() <= slot) recorded.resize(members().size());
      const bool before = recorded[slot];
      recorded[slot] = true;
      return before;
    }

    void remember(std::size_t slot) {
      if (!index.empty()) index.add(members(), slot);
    }
  };

  // The path step of the innermost open object, made for it and for the
  // open containers around it that have none yet (each container once).
  std::size_t path_of_top() {
    std::size_t known = stack_.size() - 1;
    while (stack_[known].path == kNoPath) --known;  // the root's is set
    for (std::size_t i = known + 1; i < stack_.size(); ++i) {
      stack_[i].path =
          doc_.repeated_keys.step(stack_[i - 1].path, std::move(stack_[i].name_in_parent));
    }
    return stack_.back().path;
  }

  // Places a finished value into the current container (or as the root) and
  // returns where it now lives.
  Value* place(Value&& v, std::string& name_out) {
    if (stack_.empty()) {
      doc_.value = std::move(v);
      return &doc_.value;
    }
    Frame& top = stack_.back();
    if (top.value->is_object()) {
      // Copied, not moved: the append below still needs the key, and open() wants the name for
      // paths.
      name_out = top.pending_key;
      Members& entries = top.members();
      if (top.pending_slot) {
        Value& slot = entries[*top.pending_slot].second;
        // The later value takes the earlier one's position, so {"a":1,"b":2,"a":3} ends as a=3,
        // b=2, and the index needs no change.
        slot = std::move(v);
        return &slot;
      }
      // A new key: append without a second search of the members.
      entries.emplace_back(std::move(top.pending_key), std::move(v));
      top.remember(entries.size() - 1);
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
    const std::size_t path = stack_.empty() ? RepeatedKeys::kRoot : kNoPath;
    Value* where = place(std::move(container), name);
    Frame frame{where, std::move(name), path, {}, std::nullopt, {}, {}};
    stack_.push_back(std::move(frame));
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

// Feeds one value of the text to the builder, front to back.
template <typename Node>
Result<void> feed(BasicItem<Node>& item, StrictBuilder& builder) {
  const auto refused = [&]() -> Result<void> { return fail(builder.error()); };
  auto kind = item.kind();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::Null:
      if (auto checked = item.null(); !checked) return checked;
      builder.null();
      return {};
    case Kind::Boolean: {
      auto b = item.boolean();
      if (!b) return std::unexpected(b.error());
      builder.boolean(*b);
      return {};
    }
    case Kind::String: {
      auto text = item.text();
      if (!text) return std::unexpected(text.error());
      std::string s(*text);
      builder.string(s);
      return {};
    }
    case Kind::Unsigned: builder.number_unsigned(item.unsigned_value()); return {};
    case Kind::Negative: {
      const std::string_view written = item.written_number();
      std::int64_t n = 0;
      std::from_chars(written.data(), written.data() + written.size(), n);
      builder.number_integer(n);
      return {};
    }
    case Kind::Float: {
      const std::string_view written = item.written_number();
      double d = 0;
      const auto [end, ec] = std::from_chars(written.data(), written.data() + written.size(), d);
      if (ec == std::errc::result_out_of_range) {
        // A magnitude too small for a double (the reader refuses one too large).
        d = written.starts_with('-') ? -0.0 : 0.0;
      }
      std::string w(written);
      builder.number_float(d, w);
      return {};
    }
    case Kind::Array: {
      if (!builder.start_array(0)) return refused();
      auto read = item.elements([&](Item& element) { return feed(element, builder); });
      if (!read) return read;
      builder.end_array();
      return {};
    }
    case Kind::Object: {
      if (!builder.start_object(0)) return refused();
      auto read = item.members([&](std::string_view key, Item& member) {
        std::string k(key);
        builder.key(k);
        return feed(member, builder);
      });
      if (!read) return read;
      builder.end_object();
      return {};
    }
  }
  return {};
}

}  // namespace

KeyList RepeatedKeys::at(const std::vector<std::string>& object_path) const {
  std::size_t step = kRoot;
  for (const std::string& name : object_path) {
    const auto found = steps_.find({step, name});
    if (found == steps_.end()) return {};
    step = found->second;
  }
  return keys_[step];
}

std::size_t RepeatedKeys::step(std::size_t parent, std::string name) {
  const auto [at, added] = steps_.try_emplace({parent, std::move(name)}, keys_.size());
  if (added) keys_.emplace_back();
  return at->second;
}

void RepeatedKeys::add(std::size_t object, std::string key) {
  keys_[object].push_back(std::move(key));
}

// The document comes back only when the whole text has passed: "{} x" builds its value but still
// fails on what follows the root.
Result<Document> parse_strict(std::string_view text) {
  Document doc;
  StrictBuilder builder(doc);
  StrictParser parser;
  auto read = parser.read(text, [&](RootItem& root) { return feed(root, builder); });
  if (!read) return std::unexpected(read.error());
  return doc;
}

}  // namespace vantrel::json
