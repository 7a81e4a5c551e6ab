#pragma once
// What the update commands keep for the life of the program: the updater's
// surroundings (environment, executable, time limits) and the last update
// offer, the one package `update_install` accepts. `app/` builds one and
// hands it to the dispatcher as CommandServices::updates; tests build their
// own with a fake environment.

#include <filesystem>

#include "core/updater/update_check.hpp"
#include "core/updater/update_context.hpp"

namespace vantrel::commands {

struct UpdateServices {
  updater::UpdateContext context = {};
  // Guarded by its own lock; replaced by every successful update_check.
  updater::LastOffer last_offer;
  // The interpreter of the hand-over script.
  std::filesystem::path shell = "/bin/sh";
};

}  // namespace vantrel::commands
