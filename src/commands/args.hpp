#pragma once
// The argument readers of the command table. Each reads one key of the
// call's payload and fails with the whole answer text:
//   "invalid args `<key>` for command `<command>`: <reason>"
// where a missing key's reason is "command <command> missing required key
// <key>". Keys are case-sensitive; keys a command does not read are ignored.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "records/node.hpp"
#include "records/settings.hpp"
#include "util/result.hpp"

namespace vantrel::commands {

// The registered AppState, or the state error naming the key `state`.
Result<std::shared_ptr<AppState>> read_state(const Call& call);

Result<std::string> read_text(const Call& call, std::string_view key);
// Absent and null both read as none.
Result<std::optional<std::string>> read_optional_text(const Call& call, std::string_view key);
Result<bool> read_bool(const Call& call, std::string_view key);
// An integer written without sign, fraction or exponent.
Result<std::uint64_t> read_uint(const Call& call, std::string_view key);
// As read_uint, with absent and null read as none.
Result<std::optional<std::uint64_t>> read_optional_uint(const Call& call, std::string_view key);
Result<std::vector<std::string>> read_text_list(const Call& call, std::string_view key);
// Record arguments, read by the record readers from the parsed value; a known
// key repeated inside the object is refused as the readers refuse it in files.
Result<Node> read_node(const Call& call, std::string_view key);
Result<Settings> read_settings(const Call& call, std::string_view key);

}  // namespace vantrel::commands
