// A stand-in for the program in the full-update test. It links the same
// updater code and goes the same way as the program's commands do: the
// check recorded as the last offer (update_check), the install of that offer
// with the hand-over script (update_install) and the delayed exit. Only the
// window around them is missing, so the whole update runs headless: the
// real script waits for this process to end, unpacks the real archive, puts
// the new build in place and starts it.
//
// Every step is appended to the file named by VANTREL_DEMO_LOG.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "core/updater/handover.hpp"
#include "core/updater/install.hpp"
#include "core/updater/selftest.hpp"
#include "core/updater/update_check.hpp"
#include "runtime/clock.hpp"
#include "util/version.hpp"

#ifndef VANTREL_DEMO_VERSION
#define VANTREL_DEMO_VERSION kAppVersion
#endif

namespace {

void log_line(const std::string& text) {
  const char* path = std::getenv("VANTREL_DEMO_LOG");
  if (path == nullptr) return;
  if (std::FILE* out = std::fopen(path, "a")) {
    std::fprintf(out, "%s\n", text.c_str());
    std::fclose(out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrel;
  const std::string version(VANTREL_DEMO_VERSION);
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == updater::kSelftestSwitch) {
      return run_update_selftest(SelftestOptions{.context = {}, .version = version});
    }
  }
  log_line("started " + version);
  const updater::UpdateContext context;
  updater::LastOffer offers;
  auto check = updater::check_update(context, version);
  if (!check) {
    log_line("check failed: " + check.error().message);
    return 1;
  }
  offers.record(*check);
  if (!check->info.has_update) {
    log_line("up to date " + version);
    return 0;
  }
  const updater::UpdateInfo& info = check->info;
  auto installed =
      updater::install_update(context, offers, {info.url, info.sha256, info.size, info.portable});
  if (!installed) {
    log_line("install failed: " + installed.error().message);
    return 1;
  }
  log_line("handed over");
  std::atomic<bool> quitting{false};
  std::promise<void> exit_requested;
  std::thread([&] {
    SystemClock clock;
    updater::delayed_exit(quitting, clock, [&] { exit_requested.set_value(); });
  }).join();
  exit_requested.get_future().wait();
  log_line(quitting.load() ? "exiting" : "exiting without the flag");
  return 0;
}
