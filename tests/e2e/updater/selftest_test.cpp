// The program's --update-selftest mode: the real built program run as a
// process against the fake server, one run per report outcome; and the
// report function itself.
#include "core/updater/selftest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/updater/download.hpp"
#include "e2e/updater/updater_fixture.hpp"
#include "platform/process/child_process.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/version.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::manifest_json;

class SelftestTest : public test::UpdaterFixture {
 protected:
  fs::path report_path() const { return update_folder() / "vantrel-update-selftest.txt"; }

  // Runs the program with the switch among other arguments; answers the
  // report (empty when none was written) and checks the exit code. What the
  // program printed on standard error is kept in stderr_.
  std::string run_program() { return run_program_in(runtime_dir().string(), report_path()); }

  std::string run_program_in(const std::string& runtime, const fs::path& report) {
    std::vector<std::string> args = {"VANTREL_UPDATE_BASE=" + env_["VANTREL_UPDATE_BASE"],
                                     "XDG_RUNTIME_DIR=" + runtime,
                                     "TMPDIR=" + temp_.path().string(),
                                     "XDG_DATA_HOME=" + (temp_.path() / "data").string(),
                                     "XDG_CONFIG_HOME=" + (temp_.path() / "config").string(),
                                     VANTREL_SELFTEST_PROGRAM,
                                     "--other",
                                     "--update-selftest"};
    auto program = spawn_process({.program = "/usr/bin/env", .args = args});
    EXPECT_TRUE(program.has_value()) << (program ? "" : program.error().message);
    if (!program) return {};
    std::optional<int> code;
    stderr_.clear();
    while (auto event = program->events->next_for(std::chrono::seconds(60))) {
      if (event->kind == ProcessEvent::Kind::Terminated) code = event->exit_code;
      if (event->kind == ProcessEvent::Kind::Stderr) stderr_ += event->text + "\n";
    }
    EXPECT_EQ(code, 0);
    return test::read_text_file(report);
  }

  std::string stderr_;

  std::string check_block(std::string_view latest, bool has_update, std::string_view url,
                          std::string_view sha256, std::uint64_t size) {
    // The order of the lines is part of the expected text. portable is fixed at false because the
    // program under test is run without a portable marker.
    return format_text(
        "CHECK_OK\ncurrent={}\nlatest={}\nhas_update={}\nportable=false\nurl={}\nsha256={}\n"
        "size={}\n",
        kAppVersion, latest, has_update, url, sha256, size);
  }
};

const std::string kPackage = "the newer package";

TEST_F(SelftestTest, ReportForEachOutcome) {
  server_.set("/files/pkg.tar.gz", {.body = kPackage});
  const std::string url = server_.base() + "/files/pkg.tar.gz";
  const std::string digest = updater::sha256_hex(kPackage);
  // Version and digest vary between the rounds, while the address and the size stay those of the
  // served package.
  const auto manifest = [&](std::string version, std::string sha256) {
    return manifest_json({{"version", "\"" + version + "\""},
                          {"setup_url", "\"" + url + "\""},
                          {"setup_sha256", "\"" + sha256 + "\""},
                          {"setup_size", std::to_string(kPackage.size())}});
  };
  const std::string size = std::to_string(kPackage.size());

  server_.set("/latest.json", {.body = manifest(std::string(kAppVersion), digest)});
  // With equal versions the report still names the package, but it ends at NO_UPDATE and nothing
  // is downloaded.
  EXPECT_EQ(run_program(),
            check_block(kAppVersion, false, url, digest, kPackage.size()) + "NO_UPDATE\n");
  EXPECT_FALSE(fs::exists(update_folder() / "pkg.tar.gz"));

  server_.set("/latest.json", {.body = manifest("99.0.0", digest)});
  // After a download that verifies, the report adds the path of the saved file and its size in
  // bytes.
  EXPECT_EQ(run_program(), check_block("99.0.0", true, url, digest, kPackage.size()) +
                               "DOWNLOAD_OK\n" + (update_folder() / "pkg.tar.gz").string() + "\n" +
                               size + "\n");
  EXPECT_EQ(test::read_text_file(update_folder() / "pkg.tar.gz"), kPackage);
  struct stat mode {};
  ASSERT_EQ(::stat(report_path().c_str(), &mode), 0);
  // The report is readable and writable for its owner alone.
  EXPECT_EQ(mode.st_mode & 0777, 0600u);

  // A well-formed digest of other content passes the check and fails only once the download is
  // verified, so CHECK_OK still comes before DOWNLOAD_FAILED.
  const std::string wrong = updater::sha256_hex("something else");
  server_.set("/latest.json", {.body = manifest("99.0.0", wrong)});
  EXPECT_EQ(run_program(), check_block("99.0.0", true, url, wrong, kPackage.size()) +
                               "DOWNLOAD_FAILED\n" + std::string(texts::kUpdateDigestMismatch) +
                               "\n");

  // A manifest with nothing but a version is valid: address and digest are empty and the size is
  // 0. The missing address shows up only at the download step.
  server_.set("/latest.json", {.body = manifest_json({{"version", "\"99.0.0\""}})});
  EXPECT_EQ(run_program(), check_block("99.0.0", true, "", "", 0) + "DOWNLOAD_FAILED\n" +
                               std::string(texts::kUpdateNoUrl) + "\n");

  // No script is ever written, and no data or settings folder is touched.
  EXPECT_FALSE(fs::exists(update_folder() / "vantrel-update.sh"));
  EXPECT_FALSE(fs::exists(temp_.path() / "data"));
  EXPECT_FALSE(fs::exists(temp_.path() / "config"));
}

TEST_F(SelftestTest, UnreachableServerGivesTwoLines) {
  // The lease stays in scope until the run is over; connecting to its port is expected to fail.
  const test::PortLease closed = test::reserve_loopback_port();
  env_["VANTREL_UPDATE_BASE"] = "http://127.0.0.1:" + std::to_string(closed.port());
  const std::string report = run_program();
  // An empty argument leaves just the fixed beginning of the message, since the reason that
  // follows it varies.
  const std::string prefix = "CHECK_FAILED\n" + format_text(texts::kUpdateConnectFailed, "");
  EXPECT_TRUE(report.starts_with(prefix)) << report;
  EXPECT_TRUE(report.ends_with("\n"));
  // One newline ends CHECK_FAILED and the other ends the report, so the error text must fit on a
  // single line.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2);
}

// The report's path is told on standard error; with XDG_RUNTIME_DIR naming
// a folder that does not exist the report lands in the user's own folder
// under $TMPDIR, and the missing folder is not made.
TEST_F(SelftestTest, TheReportsPathIsPrintedAndAMissingRuntimeFolderFallsBack) {
  server_.set("/latest.json", {.body = manifest_json({{"version", "\"0.0.1\""}})});
  const std::string expected =
      "CHECK_OK\ncurrent=" + std::string(kAppVersion) +
      "\nlatest=0.0.1\nhas_update=false\nportable=false\nurl=\nsha256=\nsize=0\nNO_UPDATE\n";
  EXPECT_EQ(run_program(), expected);
  EXPECT_EQ(stderr_, report_path().string() + "\n");

  const fs::path gone = temp_.path() / "gone";
  const fs::path own = temp_.path() / ("Vantrel-update-" + std::to_string(::geteuid())) /
                       "vantrel-update-selftest.txt";
  EXPECT_EQ(run_program_in(gone.string(), own), expected);
  EXPECT_EQ(stderr_, own.string() + "\n");
  EXPECT_FALSE(fs::exists(gone));
}

// A report file planted as a symlink is replaced by nothing and never
// written through; the run still ends with 0.
TEST_F(SelftestTest, ReportIsNeverWrittenThroughASymlink) {
  server_.set("/latest.json", {.body = manifest_json({{"version", "\"0.0.1\""}})});
  fs::create_directories(update_folder());
  fs::permissions(update_folder(), fs::perms::owner_all);
  const fs::path victim = temp_.path() / "victim";
  test::write_file(victim, "keep me");
  fs::create_symlink(victim, report_path());
  // The returned text is dropped, because reading through the link would give the content of
  // `victim`. The call still checks that the exit code is 0.
  run_program();
  EXPECT_EQ(test::read_text_file(victim), "keep me");
}

// In the process, through the same entry the switch uses.
TEST_F(SelftestTest, RunUpdateSelftestWritesTheReportAndAnswersZero) {
  server_.set("/latest.json", {.body = manifest_json({{"version", "\"0.0.1\""}})});
  // The version is an option here, so the expected text does not depend on the version of this
  // build.
  SelftestOptions options{.context = context(), .version = "0.1.29"};
  EXPECT_EQ(run_update_selftest(options), 0);
  EXPECT_EQ(test::read_text_file(report_path()),
            "CHECK_OK\ncurrent=0.1.29\nlatest=0.0.1\nhas_update=false\nportable=false\nurl=\n"
            "sha256=\nsize=0\nNO_UPDATE\n");
  // This function answers the text itself. Equal versions, 0.0.1 on both sides, count as no
  // update.
  EXPECT_EQ(updater::update_selftest(context(), "0.0.1"),
            "CHECK_OK\ncurrent=0.0.1\nlatest=0.0.1\nhas_update=false\nportable=false\nurl=\n"
            "sha256=\nsize=0\nNO_UPDATE\n");
}

}  // namespace
}  // namespace vantrel
