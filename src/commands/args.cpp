#include "commands/args.hpp"

#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::commands {
namespace {

Error arg_error(const Call& call, std::string_view key, std::string_view reason) {
  return Error{format_text(texts::kInvalidArgs, key, call.command, reason)};
}

// The JSON kind of a value as the type errors name it.
std::string_view kind_name(const json::Value& value) {
  // Non-negative and negative whole numbers are separate kinds in the parsed value, so -1 is
  // reported as "negative integer" and 5 as "integer".
  switch (value.type()) {
    case json::Value::value_t::null: return "null";
    case json::Value::value_t::boolean: return "boolean";
    case json::Value::value_t::string: return "string";
    case json::Value::value_t::number_unsigned: return "integer";
    case json::Value::value_t::number_integer: return "negative integer";
    case json::Value::value_t::number_float: return "floating-point number";
    case json::Value::value_t::array: return "array";
    case json::Value::value_t::object: return "object";
    default: return "value";
  }
}

Error kind_error(const Call& call, std::string_view key, const json::Value& value,
                 std::string_view expected) {
  return arg_error(call, key, format_text(texts::kExpectedKind, kind_name(value), expected));
}

// The value under `key`: nothing when the key is absent, an argument error
// when the payload itself could not be read.
Result<const json::Value*> find(const Call& call, std::string_view key) {
  // Success has two forms: a null pointer for an absent key, and a pointer to the value, which may
  // itself be a JSON null. The pointer leads into the call's payload, so it must not outlive the
  // call.
  if (!call.payload) return std::unexpected(arg_error(call, key, call.payload.error().message));
  const json::Value& payload = *call.payload;
  if (!payload.is_object()) {
    return std::unexpected(arg_error(call, key, texts::kPayloadNotObject));
  }
  const auto it = payload.find(key);
  if (it == payload.end()) return nullptr;
  return &*it;
}

Result<const json::Value*> find_required(const Call& call, std::string_view key) {
  auto value = find(call, key);
  // Only an absent key is refused here. An earlier failure passes through unchanged, and a JSON
  // null counts as present, so the reader's kind check answers it with "null" as the kind found.
  if (value && *value == nullptr) {
    return std::unexpected(
        arg_error(call, key, format_text(texts::kMissingRequiredKey, call.command, key)));
  }
  return value;
}

// Keys repeated directly inside the object under the top-level `key`.
json::KeyList duplicated_keys_under(const Call& call, std::string_view key) {
  return call.payload_duplicates.at({std::string(key)});
}

}  // namespace

// Hands out a shared pointer, so the caller keeps the state alive for as long as it holds the
// result.
Result<std::shared_ptr<AppState>> read_state(const Call& call) {
  if (!call.state) return std::unexpected(arg_error(call, "state", texts::kStateNotRegistered));
  return call.state;
}

Result<std::string> read_text(const Call& call, std::string_view key) {
  auto value = find_required(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(kind_error(call, key, **value, "a string"));
  return (*value)->get<std::string>();
}

Result<std::optional<std::string>> read_optional_text(const Call& call, std::string_view key) {
  auto value = find(call, key);
  if (!value) return std::unexpected(value.error());
  // The pointer test must come first, as an absent key leaves nothing to call is_null() on.
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>{};
  if (!(*value)->is_string()) {
    return std::unexpected(kind_error(call, key, **value, "a string or null"));
  }
  return std::optional<std::string>((*value)->get<std::string>());
}

Result<bool> read_bool(const Call& call, std::string_view key) {
  auto value = find_required(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) return std::unexpected(kind_error(call, key, **value, "a boolean"));
  return (*value)->get<bool>();
}

Result<std::uint64_t> read_uint(const Call& call, std::string_view key) {
  auto value = find_required(call, key);
  if (!value) return std::unexpected(value.error());
  // The strict reader keeps the written form's kind: only a plain digit
  // string is unsigned, so -1, 2.5, 1e2 and "5" all fail here.
  if (!(*value)->is_number_unsigned()) {
    return std::unexpected(kind_error(call, key, **value, "a non-negative integer"));
  }
  return (*value)->get<std::uint64_t>();
}

Result<std::optional<std::uint64_t>> read_optional_uint(const Call& call, std::string_view key) {
  auto value = find(call, key);
  if (!value) return std::unexpected(value.error());
  // Absent and null end here, before the kind check, which would refuse null.
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::uint64_t>{};
  if (!(*value)->is_number_unsigned()) {
    return std::unexpected(kind_error(call, key, **value, "a non-negative integer or null"));
  }
  return std::optional<std::uint64_t>((*value)->get<std::uint64_t>());
}

Result<std::vector<std::string>> read_text_list(const Call& call, std::string_view key) {
  auto value = find_required(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array()) {
    return std::unexpected(kind_error(call, key, **value, "an array of strings"));
  }
  std::vector<std::string> texts;
  texts.reserve((*value)->size());
  // The first item that is not a string fails the whole list. The error carries the list's key but
  // the item's kind: ["a", 5] reports "integer". An empty array gives an empty list.
  for (const json::Value& item : **value) {
    if (!item.is_string()) return std::unexpected(kind_error(call, key, item, "a string"));
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

Result<Node> read_node(const Call& call, std::string_view key) {
  auto value = find_required(call, key);
  if (!value) return std::unexpected(value.error());
  // There is no kind check here: the value goes to the record reader as it is, along with the
  // repeated keys, which the parsed value no longer shows. The reader's message becomes the reason
  // inside the usual argument error.
  auto node = node_from_value(**value, duplicated_keys_under(call, key));
  if (!node) return std::unexpected(arg_error(call, key, node.error().message));
  return node;
}

Result<Settings> read_settings(const Call& call, std::string_view key) {
  auto value = find_required(call, key);
  if (!value) return std::unexpected(value.error());
  // Works as in read_node: repeated keys have to be passed separately, because the parsed object
  // holds just one value for each key.
  auto settings = settings_from_value(**value, duplicated_keys_under(call, key));
  if (!settings) return std::unexpected(arg_error(call, key, settings.error().message));
  return settings;
}

}  // namespace vantrel::commands
