#pragma once
// `update_install` below the command layer: only the last offer of
// `update_check` is installed, and only when its package kind fits this
// installation.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/updater/update_check.hpp"
#include "core/updater/update_context.hpp"
#include "util/result.hpp"

namespace vantrel::updater {

// The four values the front-end sends back from the check's answer.
struct InstallRequest {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  bool portable = false;
};

// Refuses, before anything is downloaded: texts::kUpdateNotOffered when
// there is no last offer or any of the four values differs from it;
// kUpdateInstallerForPortable / kUpdatePortableForInstalled when the offered
// package does not fit the installation. Then downloads and verifies the
// package (its errors unchanged), finds the executable and the install plan
// (the system's text) and starts the hand-over script (start_update_script's
// errors). On success the caller starts delayed_exit.
Result<void> install_update(const UpdateContext& context, const LastOffer& offers,
                            const InstallRequest& request,
                            const std::filesystem::path& shell = "/bin/sh");

}  // namespace vantrel::updater
