// One whole update: an installed copy built with a lower version checks the
// fake server, downloads and verifies the newer build's package, hands over
// to the script and exits; the script replaces the installation and starts
// the new build, which finds itself up to date.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/updater/download.hpp"
#include "e2e/updater/updater_fixture.hpp"
#include "platform/process/child_process.hpp"
#include "support/tools.hpp"
#include "util/version.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Runs a real old build in a temporary data home against a fake server that offers the current
// build as a tar.gz, then judges the result from outside the process. Test and programs meet in
// the log file named by VANTREL_DEMO_LOG, which collects the lines of both runs; the test polls it
// because it holds no handle on the restarted program. The archive and the server routes must be
// ready before the old program starts, and the folder checks are valid only after the final log
// line. Names are sorted because directory iteration has no fixed order.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Waits (bounded) until `file` holds `text`.
bool wait_for_text(const fs::path& file, const std::string& text) {
  // 600 polls, 100 ms apart, give about 60 seconds. The file is read anew each time, so lines
  // added later are seen.
  for (int i = 0; i < 600; ++i) {
    if (test::read_text_file(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class FullUpdateTest : public test::UpdaterFixture {};

TEST_F(FullUpdateTest, InstalledCopyUpdatesItselfToTheCurrentBuild) {
  const fs::path data_home = temp_.path() / "data";
  const fs::path installed = data_home / "vantrel";
  fs::create_directories(installed);
  fs::copy_file(VANTREL_DEMO_OLD, installed / "vantrel");
  test::write_file(installed / "xray-core", "old engine");
  // The new package has no such file, so its absence afterwards shows that the folder was replaced
  // and not merged.
  test::write_file(installed / "old-only.txt", "from the old version");

  const fs::path build = temp_.path() / "package";
  fs::create_directories(build);
  fs::copy_file(VANTREL_DEMO_NEW, build / "vantrel");
  test::write_file(build / "xray-core", "new engine");
  test::write_file(build / "geoip.dat", "rules");
  const fs::path archive = temp_.path() / "vantrel.tar.gz";
  ASSERT_TRUE(
      test::run_tool({"tar", "-czf", archive.string(), "-C", build.string(), "."}, temp_.path())
          .has_value());
  // The served body, the digest and the size all come from this one string, so the manifest agrees
  // with the download.
  const std::string package = test::read_text_file(archive);
  server_.set("/files/vantrel.tar.gz", {.body = package});
  server_.set("/latest.json",
              {.body = test::manifest_json(
                   {{"version", "\"" + std::string(kAppVersion) + "\""},
                    {"setup_url", "\"" + server_.base() + "/files/vantrel.tar.gz\""},
                    {"setup_sha256", "\"" + updater::sha256_hex(package) + "\""},
                    {"setup_size", std::to_string(package.size())}})});

  const fs::path log = temp_.path() / "demo.log";
  auto old_program = spawn_process(
      {.program = "/usr/bin/env",
       .args = {"VANTREL_UPDATE_BASE=" + server_.base(),
                "XDG_RUNTIME_DIR=" + runtime_dir().string(), "XDG_DATA_HOME=" + data_home.string(),
                "VANTREL_DEMO_LOG=" + log.string(), (installed / "vantrel").string()}});
  ASSERT_TRUE(old_program.has_value()) << old_program.error().message;
  ASSERT_TRUE(old_program->child->wait_for(std::chrono::seconds(60)));
  ASSERT_TRUE(wait_for_text(log, "up to date " + std::string(kAppVersion)))
      << test::read_text_file(log);

  // Comparing the whole text fixes the order too: the old program logs its exit before the new one
  // logs its start.
  EXPECT_EQ(test::read_text_file(log), "started 0.1.0\nhanded over\nexiting\nstarted " +
                                           std::string(kAppVersion) + "\nup to date " +
                                           std::string(kAppVersion) + "\n");
  EXPECT_EQ(entries(installed), (std::vector<std::string>{"geoip.dat", "vantrel", "xray-core"}));
  EXPECT_EQ(test::read_text_file(installed / "vantrel"), test::read_text_file(VANTREL_DEMO_NEW));
  EXPECT_EQ(test::read_text_file(installed / "xray-core"), "new engine");
  // No staging folder, package or script is left behind.
  EXPECT_EQ(entries(data_home), std::vector<std::string>{"vantrel"});
  EXPECT_EQ(entries(update_folder()), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantrel
