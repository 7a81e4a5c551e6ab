#pragma once
// The check of the web runtime before anything else starts. The program
// links WebKitGTK, so the runtime is present whenever it runs; the
// environment variable VANTREL_SIMULATE_NO_WEBVIEW2 (any value, the empty
// one included) still takes the warning path, as a missing runtime would.

#include <string_view>

namespace vantrel::shell {

inline constexpr std::string_view kSimulateNoRuntimeVariable = "VANTREL_SIMULATE_NO_WEBVIEW2";
inline constexpr std::string_view kRuntimeDownloadUrl =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// Whether the variable's value (null: not set) makes the runtime count as
// missing. A value that is not UTF-8 text counts as not set.
bool runtime_counts_as_missing(const char* simulate_value);

// The Yes/No warning box; "Yes" opens the download page with the desktop's
// default handler (not waited for; a failure is ignored). Without a display
// it counts as "No". The caller then ends the process with code 0.
void warn_missing_runtime();

}  // namespace vantrel::shell
