#pragma once
// The two output layouts of the project. Texts are written as UTF-8 without
// escaping non-ASCII; control characters use \b \t \n \f \r or \u00xx
// (lower-case hex); the slash is not escaped.

#include <string>

#include "json/value.hpp"

namespace vantrel::json {

// No whitespace anywhere.
std::string dump_compact(const Value& value);
void dump_compact(const Value& value, std::string& out);
// Two spaces per level, LF line breaks, "[]"/"{}" for empty, no final break.
std::string dump_indented(const Value& value);
std::string dump_indented(const SortedValue& value);

}  // namespace vantrel::json
