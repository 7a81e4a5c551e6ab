/*
 * Holds the checks made around the simdjson parser. StrictParser::read() runs check_bytes() over
 * the raw text before parsing; number_kind() settles the grammar and kind of a number when its
 * item is asked for its kind; once the root is read, either check_lone_token() or check_end()
 * makes sure that only whitespace follows.
 */
#include "json/strict_text.hpp"

#include <cstring>

namespace vantrel::json {
namespace strict_detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the plain digit string `digits` is at most `limit` (also digits,
// no leading zeros in either).
bool digits_at_most(std::string_view digits, std::string_view limit) {
  // Without leading zeros the shorter string is the smaller number ("99" < "100"); at equal
  // length, text order is numeric order.
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  return digits <= limit;
}

}  // namespace

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::unexpected<Error> text_failure(simdjson::error_code code) {
  if (code == simdjson::DEPTH_ERROR) return too_deep();
  if (code == simdjson::UTF8_ERROR) return fail("JSON text is not valid UTF-8");
  return fail(format_text("invalid JSON text: {}", simdjson::error_message(code)));
}

std::unexpected<Error> too_deep() {
  return fail(format_text("nesting deeper than {} levels", kMaxDepth));
}

Result<Kind> number_kind(std::string_view token, std::string_view& written) {
  std::size_t i = 0;
  const std::size_t n = token.size();
  const bool negative = i < n && token[i] == '-';
  if (negative) ++i;
  const std::size_t int_start = i;
  // A leading zero ends the integer part: "012" leaves "12" unread, and the whitespace check
  // further down refuses it.
  if (i < n && token[i] == '0') {
    ++i;
  } else if (i < n && is_digit(token[i]) && token[i] != '0') {
    while (i < n && is_digit(token[i])) ++i;
  } else {
    return text_failure(simdjson::NUMBER_ERROR);
  }
  const std::size_t int_end = i;
  bool fraction_or_exponent = false;
  if (i < n && token[i] == '.') {
    ++i;
    if (i >= n || !is_digit(token[i])) return text_failure(simdjson::NUMBER_ERROR);
    while (i < n && is_digit(token[i])) ++i;
    fraction_or_exponent = true;
  }
  if (i < n && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
    if (i >= n || !is_digit(token[i])) return text_failure(simdjson::NUMBER_ERROR);
    while (i < n && is_digit(token[i])) ++i;
    fraction_or_exponent = true;
  }
  written = token.substr(0, i);
  for (; i < n; ++i) {
    if (!is_json_space(token[i])) return text_failure(simdjson::NUMBER_ERROR);
  }
  if (fraction_or_exponent) return Kind::Float;
  // An integer beyond 64 bits is kept as a floating-point number.
  const std::string_view digits = token.substr(int_start, int_end - int_start);
  // `digits` leaves out the sign, so -9223372036854775808 is still Negative and one lower is
  // Float. feed() relies on this when it parses a Negative into 64 bits unchecked.
  if (negative) return digits_at_most(digits, "9223372036854775808") ? Kind::Negative : Kind::Float;
  return digits_at_most(digits, "18446744073709551615") ? Kind::Unsigned : Kind::Float;
}

}  // namespace strict_detail

Result<void> StrictParser::check_bytes(std::string_view text) {
  // The mark is itself valid UTF-8, so the next check would let it through.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("JSON text starts with a byte-order mark");
  if (!simdjson::validate_utf8(text.data(), text.size())) {
    return fail("JSON text is not valid UTF-8");
  }
  // Inside a string a NUL must be written \u0000; outside one it is no JSON at all.
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    return fail("JSON text holds a NUL byte");
  }
  return {};
}

// Call after the root was read to its end. OUT_OF_BOUNDS means the parser has nothing left; a
// location without an error means more text follows.
Result<void> StrictParser::check_end(strict_detail::od::document& doc) {
  const char* at = nullptr;
  const auto e = doc.current_location().get(at);
  if (e == simdjson::OUT_OF_BOUNDS) return {};
  if (e) return strict_detail::text_failure(e);
  return strict_detail::text_failure(simdjson::TRAILING_CONTENT);
}

// Stands in for check_end() when the parser has not moved past the root, which would then itself
// count as trailing content. In " 42 x" the part before the token is blank but " x" is not, so the
// text is refused.
Result<void> StrictParser::check_lone_token(std::string_view text, std::string_view token) {
  // `token` points into `text`: only whitespace may stand around it.
  const auto start = static_cast<std::size_t>(token.data() - text.data());
  const auto blank = [](std::string_view part) {
    for (char c : part) {
      if (!strict_detail::is_json_space(c)) return false;
    }
    return true;
  };
  if (blank(text.substr(0, start)) && blank(text.substr(start + token.size()))) return {};
  return strict_detail::text_failure(simdjson::TRAILING_CONTENT);
}

}  // namespace vantrel::json
