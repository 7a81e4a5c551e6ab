// The hand-over: the last-offer rule, the package-kind rule, the script's
// start, the script itself run by /bin/sh on real archives, and the delayed
// exit.
#include "core/updater/handover.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "core/updater/download.hpp"
#include "core/updater/install.hpp"
#include "e2e/updater/updater_fixture.hpp"
#include "platform/process/child_process.hpp"
#include "runtime/clock.hpp"
#include "support/tools.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Two names in this process's environment, set before any thread starts: one
// the program set for its own helpers, one the user set.
const bool kEnvironmentSet = [] {
  ::setenv("VANTREL_TEST_OWN_SETTING", "1", 1);
  ::setenv("VANTREL_TEST_USER_SETTING", "theirs", 1);
  // setenv's last argument 1 overwrites inherited values, so the expectations on these two names
  // do not depend on who started the test. The returned value gives the static initializer
  // something to fill, and a test asserts it.
  return true;
}();
using updater::InstallRequest;
using updater::PackageKind;

// `says` tells later which program was started: "new" leaves a file with "new\n", since echo adds
// the newline. The file is placed by `$0`, so it lands in the folder the program was started from,
// whatever the current directory is.
void write_program(const fs::path& path, std::string_view says) {
  // A stand-in program: records that it started, in its own folder.
  write_file(path,
             "#!/bin/sh\necho " + std::string(says) + " > \"$(dirname -- \"$0\")/started\"\n");
  // The execute bit is needed for the start itself, and tar records the mode, so a packed copy is
  // executable too.
  fs::permissions(path, fs::perms::owner_all);
}

// A gzip-compressed tar archive of `folder`'s content.
fs::path make_package(const fs::path& folder, const fs::path& archive) {
  // `-C folder .` stores the names relative to the folder (./vantrel, not build/vantrel), so the
  // executable sits at the top of the archive.
  auto made = test::run_tool({"tar", "-czf", archive.string(), "-C", folder.string(), "."},
                             folder.parent_path());
  // EXPECT, not ASSERT: a fatal assertion returns without a value and does not compile in a
  // function that returns one.
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message);
  return archive;
}

// A pid that no process has: pids stay below pid_max.
int absent_pid() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  int pid_max = 0;
  in >> pid_max;
  // With pid_max at 32768 the highest pid handed out is 32767, so the limit itself names no
  // process. It takes the place of the program's own pid, which a real hand-over passes first.
  return pid_max;
}

// Runs the script as the hand-over would, but waits for it.
void run_script(const fs::path& folder, const fs::path& package, const updater::InstallPlan& plan) {
  // The script goes beside the package under its usual name, as install_update places both in the
  // update folder.
  const fs::path script = folder / updater::kUpdateScriptName;
  write_file(script, updater::update_script_text());
  SpawnRequest request{.program = "/bin/sh", .args = {script.string()}};
  // The script's path is already the first argument of /bin/sh, so these become $1 onwards in the
  // script: pid, kind, package, target folder, executable name.
  for (std::string& arg : updater::update_script_args(absent_pid(), package, plan)) {
    request.args.push_back(std::move(arg));
  }
  auto spawned = spawn_process(request);
  // A fatal failure here leaves only this helper; the calling test goes on and its own
  // expectations then fail too.
  ASSERT_TRUE(spawned.has_value()) << spawned.error().message;
  // Callers read `started` right after this returns, without polling, so the script must not end
  // before the program it starts has written that file.
  ASSERT_TRUE(spawned->child->wait_for(std::chrono::seconds(60)));
  EXPECT_FALSE(fs::exists(script)) << "the script removes itself";
}

// Sorted, because directory_iterator gives no fixed order. Hidden names are listed as well, so
// comparing the whole list also catches a staging or backup entry left behind; subfolders are not
// entered.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Builds a fresh "new" package for each test: the executable, an engine and a rules file. Tests
// lay out an "old" target themselves and compare what the script leaves there.
class ScriptTest : public ::testing::Test {
 protected:
  ScriptTest() {
    fs::create_directories(build_);
    write_program(build_ / "vantrel", "new");
    write_file(build_ / "xray-core", "new engine");
    write_file(build_ / "geoip.dat", "new rules");
    fs::create_directories(work_);
    // The space in the archive's name would split the path in two wherever the script used it
    // unquoted.
    package_ = make_package(build_, work_ / "pkg 1.tar.gz");
  }
  // Declared first because the initializers of build_ and work_ read its path; members are
  // initialized in declaration order.
  test::TempDir temp_;
  fs::path build_ = temp_.path() / "build";
  fs::path work_ = temp_.path() / "work";
  fs::path package_;
};

TEST_F(ScriptTest, InstalledFolderIsReplacedAsAWhole) {
  const fs::path target = temp_.path() / "data" / "vantrel";
  fs::create_directories(target);
  write_program(target / "vantrel", "old");
  write_file(target / "old-only.txt", "stale");
  // old-only.txt is in the target but not in the package, so its absence below shows a replaced
  // folder, not a merged one.
  run_script(work_, package_, {PackageKind::kInstaller, target, "vantrel"});
  EXPECT_EQ(entries(target),
            (std::vector<std::string>{"geoip.dat", "started", "vantrel", "xray-core"}));
  EXPECT_EQ(test::read_text_file(target / "started"), "new\n");
  EXPECT_EQ(test::read_text_file(target / "xray-core"), "new engine");
  // Nothing but the target may remain beside it, so any folder used for the swap has to be gone.
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"vantrel"});
  EXPECT_FALSE(fs::exists(package_));
}

TEST_F(ScriptTest, FirstInstallCreatesTheFolder) {
  // None of the three levels fresh/share/vantrel exists yet, so the script has to create the
  // parents too.
  const fs::path target = temp_.path() / "fresh" / "share" / "vantrel";
  run_script(work_, package_, {PackageKind::kInstaller, target, "vantrel"});
  EXPECT_EQ(test::read_text_file(target / "started"), "new\n");
}

// The portable folder keeps the user's data, the marker and anything else
// the package does not name.
TEST_F(ScriptTest, PortableFolderIsUpdatedEntryByEntry) {
  // The package carries its own data/nodes.json, so the user's copy survives only if the script
  // leaves an existing data folder alone. The archive from the constructor was packed before this
  // folder existed, hence a second one.
  fs::create_directories(build_ / "data");
  write_file(build_ / "data" / "nodes.json", "from the package");
  const fs::path package = make_package(build_, work_ / "portable.tar.gz");
  const fs::path target = temp_.path() / "Downloads";
  fs::create_directories(target / "data");
  write_program(target / "vantrel", "old");
  write_file(target / "portable.flag", "");
  write_file(target / "data" / "nodes.json", "the user's nodes");
  write_file(target / "holiday.jpg", "the user's own file");
  run_script(work_, package, {PackageKind::kPortable, target, "vantrel"});
  EXPECT_EQ(entries(target),
            (std::vector<std::string>{"data", "geoip.dat", "holiday.jpg", "portable.flag",
                                      "started", "vantrel", "xray-core"}));
  EXPECT_EQ(test::read_text_file(target / "started"), "new\n");
  EXPECT_EQ(test::read_text_file(target / "data" / "nodes.json"), "the user's nodes");
  EXPECT_EQ(test::read_text_file(target / "holiday.jpg"), "the user's own file");
}

// A package that does not unpack, or lacks the executable, changes nothing;
// the old program is started again.
TEST_F(ScriptTest, BrokenPackageKeepsTheOldProgram) {
  write_file(work_ / "broken.tar.gz", "not an archive");
  // Removed before packing: this archive unpacks without error and still holds the engine and the
  // rules, so only a check for the executable can reject it.
  fs::remove(build_ / "vantrel");
  const fs::path no_program = make_package(build_, work_ / "no-program.tar.gz");
  for (const fs::path& package : {work_ / "broken.tar.gz", no_program}) {
    SCOPED_TRACE(package.filename().string());
    for (const PackageKind kind : {PackageKind::kInstaller, PackageKind::kPortable}) {
      const fs::path target = temp_.path() / "t" / "vantrel";
      // Each of the four runs (two packages, two kinds) starts from a clean parent; otherwise a
      // `started` file from the run before would satisfy the check.
      fs::remove_all(target.parent_path());
      fs::create_directories(target);
      write_program(target / "vantrel", "old");
      write_file(target / "old-only.txt", "kept");
      run_script(work_, package, {kind, target, "vantrel"});
      EXPECT_EQ(entries(target), (std::vector<std::string>{"old-only.txt", "started", "vantrel"}));
      EXPECT_EQ(test::read_text_file(target / "started"), "old\n");
      EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"vantrel"});
    }
  }
}

// Paths reach the script only as arguments: shell syntax and a leading dash
// in them do nothing but name files.
TEST_F(ScriptTest, HostilePathsAreOnlyNames) {
  // Expanding the name would run `touch PWNED`, and the quotes and the backslash would upset any
  // text the path was pasted into. The paths passed on are absolute, so the dash leads only where
  // a bare file name is used.
  const std::string hostile = "-rf $(touch PWNED) `touch PWNED`; touch PWNED ' \" \\";
  const fs::path folder = temp_.path() / hostile;
  fs::create_directories(folder);
  const fs::path package = folder / (hostile + ".tar.gz");
  fs::copy_file(package_, package);
  const fs::path target = folder / ("-" + hostile);
  fs::create_directories(target);
  write_program(target / "vantrel", "old");
  run_script(folder, package, {PackageKind::kInstaller, target, "vantrel"});
  EXPECT_EQ(test::read_text_file(target / "started"), "new\n");
  EXPECT_FALSE(fs::exists(package));
  EXPECT_FALSE(fs::exists("/PWNED"));
  // `touch PWNED` has a relative name, so the file would appear in whatever directory the shell
  // was in; hence the look at / and at the whole temporary tree.
  for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
    EXPECT_NE(entry.path().filename(), "PWNED") << entry.path();
  }
}

class HandoverTest : public test::UpdaterFixture {
 protected:
  HandoverTest() {
    server_.set("/files/pkg.tar.gz", {.body = kPackage});
    set_manifest("setup");
  }
  // `which` is the prefix of the manifest's keys: "setup" gives setup_url, setup_sha256 and
  // setup_size. Digest and size come from kPackage (11 bytes), so the offer matches what the
  // server sends.
  void set_manifest(std::string_view which) {
    const std::string prefix(which);
    server_.set("/latest.json",
                {.body = test::manifest_json(
                     {{"version", "\"0.2.0\""},
                      {prefix + "_url", "\"" + server_.base() + "/files/pkg.tar.gz\""},
                      {prefix + "_sha256", "\"" + updater::sha256_hex(kPackage) + "\""},
                      {prefix + "_size", std::to_string(kPackage.size())}})});
  }
  // Checks and records the offer as `update_check` does.
  updater::UpdateInfo check() {
    auto result = updater::check_update(context(), "0.1.29");
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    if (!result) return {};
    // install_update compares requests with offers_, so a test that skips this step has nothing to
    // install.
    offers_.record(*result);
    return result->info;
  }
  std::size_t package_requests() {
    std::size_t count = 0;
    // targets() holds manifest requests as well; each match adds 1. A count of 0 shows that a
    // refusal came before any download.
    for (const std::string& target : server_.targets()) count += target == "/files/pkg.tar.gz";
    return count;
  }
  // A stand-in for /bin/sh that records its arguments, its session, its
  // open descriptors and its environment, then ends.
  fs::path recording_shell() {
    // `done` is touched last, so whoever waits for it finds the other files complete. Field 6 of
    // /proc/<pid>/stat is the session id; cutting at spaces works because the name record-sh,
    // field 2, has none. The shell's own pid follows on the second line of `sid`.
    const fs::path shell = temp_.path() / "record-sh";
    write_file(shell, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (temp_.path() / "args").string() +
                          "'\nls /proc/$$/fd > '" + (temp_.path() / "fds").string() +
                          "'\ncut -d' ' -f6 /proc/$$/stat > '" + (temp_.path() / "sid").string() +
                          "'\necho $$ >> '" + (temp_.path() / "sid").string() + "'\nenv > '" +
                          (temp_.path() / "env").string() + "'\ntouch '" +
                          (temp_.path() / "done").string() + "'\n");
    fs::permissions(shell, fs::perms::owner_all);
    return shell;
  }

  const std::string kPackage = "the package";
  updater::LastOffer offers_;
};

TEST_F(HandoverTest, OnlyTheLastOfferIsInstalled) {
  // Nothing was checked yet, so even an empty request must not match the empty record.
  EXPECT_EQ(updater::install_update(context(), offers_, {}).error().message,
            texts::kUpdateNotOffered);
  const updater::UpdateInfo info = check();
  ASSERT_TRUE(info.has_update);
  const InstallRequest offered{info.url, info.sha256, info.size, info.portable};
  struct Case {
    std::string name;
    InstallRequest request;
  };
  // Each case alters one field and keeps the other three, so a comparison that skipped that field
  // would let it through. The digest keeps its length: only its first two digits are replaced.
  const std::vector<Case> cases = {
      {"other url", {info.url + "x", info.sha256, info.size, info.portable}},
      {"other digest", {info.url, "00" + info.sha256.substr(2), info.size, info.portable}},
      {"other size", {info.url, info.sha256, info.size + 1, info.portable}},
      {"other mode", {info.url, info.sha256, info.size, !info.portable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(updater::install_update(context(), offers_, c.request).error().message,
              texts::kUpdateNotOffered);
  }
  EXPECT_EQ(package_requests(), 0u);

  // A check that finds nothing newer withdraws the offer.
  server_.set("/latest.json", {.body = test::manifest_json({{"version", "\"0.1.29\""}})});
  check();
  // `offered` repeats the earlier offer exactly, so only the newer check can be the reason for the
  // refusal.
  EXPECT_EQ(updater::install_update(context(), offers_, offered).error().message,
            texts::kUpdateNotOffered);
  EXPECT_EQ(package_requests(), 0u);
}

TEST_F(HandoverTest, PackageOfTheOtherKindIsRefused) {
  struct Case {
    std::string name;
    bool portable_mode;
    std::string package;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {"installer package for a portable copy", true, "setup", texts::kUpdateInstallerForPortable},
      {"portable package for an installation", false, "portable",
       texts::kUpdatePortableForInstalled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the marker left by the portable case, so that the next case runs as an installation.
    fs::remove(exe().parent_path() / "portable.flag");
    if (c.portable_mode) make_portable();
    set_manifest(c.package);
    const updater::UpdateInfo info = check();
    ASSERT_TRUE(info.has_update);
    // The request repeats the recorded offer unchanged, so the last-offer rule is met and the
    // package kind alone decides.
    EXPECT_EQ(updater::install_update(context(), offers_,
                                      {info.url, info.sha256, info.size, info.portable})
                  .error()
                  .message,
              c.error);
  }
  EXPECT_EQ(package_requests(), 0u);
}

TEST_F(HandoverTest, ScriptStartsDetachedWithPositionalArguments) {
  const updater::UpdateInfo info = check();
  // A descriptor without close-on-exec must not reach the script.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  auto installed = updater::install_update(
      context(), offers_, {info.url, info.sha256, info.size, info.portable}, recording_shell());
  ::close(leaked);
  ASSERT_TRUE(installed.has_value()) << installed.error().message;

  const fs::path script = update_folder() / updater::kUpdateScriptName;
  const fs::path args = temp_.path() / "args";
  // The script is detached and leaves no handle to wait on, so this polls for up to 1500 × 20 ms =
  // 30 s. On a timeout the loop just ends and the checks below fail.
  for (int i = 0; i < 1500 && !fs::exists(temp_.path() / "done"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(test::read_text_file(args),
            script.string() + "\n" + std::to_string(::getpid()) + "\ninstalled\n" +
                (update_folder() / "pkg.tar.gz").string() + "\n" +
                (temp_.path() / "data" / "vantrel").string() + "\nvantrel\n");
  EXPECT_EQ(test::read_text_file(script), updater::update_script_text());
  struct stat mode {};
  ASSERT_EQ(::stat(script.c_str(), &mode), 0);
  EXPECT_EQ(mode.st_mode & 0777, 0700u);
  EXPECT_EQ(test::read_text_file(update_folder() / "pkg.tar.gz"), kPackage);
  // Its own session; descriptors 0, 1, 2 and what the shell opened itself.
  std::istringstream sid(test::read_text_file(temp_.path() / "sid"));
  std::string session;
  std::string pid;
  sid >> session >> pid;
  // A session id equal to the pid marks a session leader, which is what setsid makes of a process.
  EXPECT_EQ(session, pid);
  std::istringstream fds(test::read_text_file(temp_.path() / "fds"));
  for (std::string fd; fds >> fd;) EXPECT_NE(fd, std::to_string(leaked));
}

// What the program set in its environment for its own helpers (the web
// processes' allocator and script engine, the display backend) does not
// reach the script and the updated program; the user's values do.
TEST_F(HandoverTest, ScriptStartsWithoutTheProgramsOwnSettings) {
  ASSERT_TRUE(kEnvironmentSet);
  const updater::UpdateInfo info = check();
  updater::UpdateContext own = context();
  // The second name is not in the environment: removing an absent name must not make the start
  // fail.
  own.own_env_names = {"VANTREL_TEST_OWN_SETTING", "VANTREL_TEST_NEVER_SET"};
  auto installed = updater::install_update(
      own, offers_, {info.url, info.sha256, info.size, info.portable}, recording_shell());
  ASSERT_TRUE(installed.has_value()) << installed.error().message;
  for (int i = 0; i < 1500 && !fs::exists(temp_.path() / "done"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::istringstream env(test::read_text_file(temp_.path() / "env"));
  std::vector<std::string> entries;
  for (std::string line; std::getline(env, line);) entries.push_back(line);
  // Compares whole NAME=value lines, so a changed value counts as missing.
  const auto has = [&](const std::string& entry) {
    return std::ranges::find(entries, entry) != entries.end();
  };
  EXPECT_FALSE(has("VANTREL_TEST_OWN_SETTING=1"));
  EXPECT_TRUE(has("VANTREL_TEST_USER_SETTING=theirs"));
  // PATH shows that the rest of the environment is passed on, not replaced by a short list.
  EXPECT_TRUE(has("PATH=" + std::string(std::getenv("PATH"))));
}

TEST_F(HandoverTest, FailedStartLeavesTheScriptAndAnswersTheText) {
  const updater::UpdateInfo info = check();
  test::write_file(temp_.path() / "placeholder", "");
  fs::create_directories(update_folder());
  fs::permissions(update_folder(), fs::perms::owner_all);
  // The older text must be overwritten; finding the new text at the end shows that the script is
  // written before the start is tried and stays after it fails.
  write_file(update_folder() / updater::kUpdateScriptName, "an older script");
  auto installed = updater::install_update(
      context(), offers_, {info.url, info.sha256, info.size, info.portable}, "/nonexistent/sh");
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message,
            format_text(texts::kUpdateStartFailed, "No such file or directory (os error 2)"));
  EXPECT_EQ(test::read_text_file(update_folder() / updater::kUpdateScriptName),
            updater::update_script_text());
}

TEST_F(HandoverTest, InstallPlans) {
  auto portable = updater::install_plan(context(), PackageKind::kPortable, exe());
  ASSERT_TRUE(portable.has_value());
  EXPECT_EQ(portable->target_dir, exe().parent_path());
  EXPECT_EQ(portable->executable_name, "vantrel");
  auto installed = updater::install_plan(context(), PackageKind::kInstaller, exe());
  ASSERT_TRUE(installed.has_value());
  EXPECT_EQ(installed->target_dir, temp_.path() / "data" / "vantrel");
  // A relative XDG_DATA_HOME is ignored, as the XDG rules demand, and the plan falls back to
  // ~/.local/share. Erasing HOME next leaves no base folder at all, which is an error. context()
  // is called again after each change.
  env_["XDG_DATA_HOME"] = "relative/share";
  EXPECT_EQ(updater::install_plan(context(), PackageKind::kInstaller, exe())->target_dir,
            temp_.path() / "home" / ".local" / "share" / "vantrel");
  env_.erase("HOME");
  EXPECT_EQ(updater::install_plan(context(), PackageKind::kInstaller, exe()).error().message,
            texts::kUpdateNoInstallDir);
}

TEST(DelayedExit, SetsTheFlagAfterHalfASecondThenAsksToExit) {
  ManualClock clock;
  std::atomic<bool> quitting{false};
  bool asked = false;
  // The checks run inside the callback, so flag and pause must both be complete before the exit is
  // requested. The clock only counts the sleep, so the test does not really wait.
  updater::delayed_exit(quitting, clock, [&] {
    EXPECT_TRUE(quitting.load());
    EXPECT_EQ(clock.slept(), std::chrono::milliseconds(500));
    asked = true;
  });
  // Without this, a callback that never ran would pass unnoticed, its checks included.
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace vantrel
