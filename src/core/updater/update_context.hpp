#pragma once
// What the updater reads from its surroundings, in one value so that tests
// can hand in their own environment, executable path, clock and time limits
// instead of changing the process's (setenv is unsafe with threads).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_fetch.hpp"
#include "util/result.hpp"

namespace vantrel::updater {

// One environment variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
std::optional<std::string> process_env(std::string_view name);

struct UpdateContext {
  EnvLookup env = process_env;
  // The running executable; empty: the one the system reports.
  std::filesystem::path exe_path = {};
  // Whole seconds since 1970; empty: the system clock (0 before 1970).
  std::function<std::uint64_t()> unix_seconds = {};
  // The one limit of every update request, from its start to the last byte
  // of the body.
  std::chrono::milliseconds request_timeout{15'000};
  // Authorities to trust instead of the system's (tests); empty: the system's.
  std::string ca_file = {};
  // Names this process put in its own environment for its own helpers (not
  // the user's values): the hand-over script, and so the updated program,
  // starts without them.
  std::vector<std::string> own_env_names = {};
};

// The full path of the running executable, or the system's error text.
Result<std::filesystem::path> executable_path(const UpdateContext& context);

std::uint64_t now_unix_seconds(const UpdateContext& context);

// The HTTP settings of one update request: the context's time limit over the
// whole request, https only (plain http for loopback addresses), up to 10
// redirects, no header of our own, the proxy environment variables honoured, a
// failing status judged as its head arrives.
FetchOptions update_fetch_options(const UpdateContext& context);

}  // namespace vantrel::updater
