#pragma once
// The headless self-test: the update check and, when a newer version is
// offered, the verified download, described in a report of marker lines
// (each ending with LF):
//   CHECK_FAILED, <error>
//   CHECK_OK, current=, latest=, has_update=, portable=, url=, sha256=, size=
//   then NO_UPDATE | DOWNLOAD_OK, <path>, <bytes> | DOWNLOAD_FAILED, <error>
// It writes no script, starts nothing and leaves the last offer alone.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/updater/update_context.hpp"

namespace vantrel::updater {

inline constexpr std::string_view kSelftestSwitch = "--update-selftest";
inline constexpr std::string_view kSelftestReportName = "vantrel-update-selftest.txt";

// The report for `current`; every failure is a line of it.
std::string update_selftest(const UpdateContext& context, std::string_view current);

}  // namespace vantrel::updater

namespace vantrel {

struct SelftestOptions {
  updater::UpdateContext context = {};
  // The version to check against; empty: the program's own (kAppVersion).
  std::string version = {};
};

// The program's `--update-selftest` mode: runs update_selftest on a runtime
// of its own while the calling (main) thread waits, and writes the report as
// `vantrel-update-selftest.txt` (0600, never through a symlink) into the
// private update folder and prints the report's full path, one line, on
// standard error. A failed write is ignored (and no path is printed).
// Always answers 0, the process's exit code.
int run_update_selftest(const SelftestOptions& options = {});

}  // namespace vantrel
