/*
 * Serialises nlohmann values compactly or with two spaces per level; each overload passes the
 * replace handler, so invalid UTF-8 becomes U+FFFD where the library's default would throw.
 */
#include "json/writer.hpp"

namespace vantrel::json {
namespace {
constexpr auto kReplace = nlohmann::detail::error_handler_t::replace;
}

std::string dump_compact(const Value& value) { return value.dump(-1, ' ', false, kReplace); }

void dump_compact(const Value& value, std::string& out) { out += dump_compact(value); }

std::string dump_indented(const Value& value) { return value.dump(2, ' ', false, kReplace); }

std::string dump_indented(const SortedValue& value) { return value.dump(2, ' ', false, kReplace); }

}  // namespace vantrel::json
