#pragma once
// The one failure style of the project: functions that can fail return
// Result<T>, holding either the value or an Error with a user-facing text.

#include <expected>
#include <string>
#include <utility>

namespace vantrel {

struct Error {
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for `return fail("...")` inside a function returning Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace vantrel
