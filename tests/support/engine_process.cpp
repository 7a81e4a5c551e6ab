// Starting, watching and ending one engine process, and running helper tools.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "json/writer.hpp"
#include "support/engine_harness.hpp"
#include "support/tools.hpp"
#include "util/format.hpp"

// POSIX has the program declare this variable itself; merged_environment walks it up to its null
// end.
extern char** environ;

namespace vantrel::test {
namespace {

// The name before the first equals sign, so "A=b=c" gives "A"; an entry without one is returned
// whole, since substr clamps npos to the length.
std::string env_key(std::string_view entry) {
  return std::string(entry.substr(0, entry.find('=')));
}

// Our environment with `overrides` ("KEY=value") added or replacing entries.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string key = env_key(*entry);
    bool replaced = false;
    // Whole names are compared, so an override of PATH leaves PATH_EXTRA alone.
    for (const std::string& override_entry : overrides) replaced |= env_key(override_entry) == key;
    if (!replaced) merged.emplace_back(*entry);
  }
  // Overrides go in last and unfiltered: two with the same key would both reach the child.
  merged.insert(merged.end(), overrides.begin(), overrides.end());
  return merged;
}

// The pointers lead into the strings of `texts`, so the vector must stay alive and unchanged until
// the spawn call has returned. The closing null is what ends argv and envp.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Spawns `args` in `working_dir` with stdin from /dev/null and stdout and
// stderr into `log`. posix_spawn keeps the threaded parent safe (no code runs
// between fork and exec).
Result<pid_t> spawn(std::vector<std::string> args, const std::filesystem::path& working_dir,
                    const std::filesystem::path& log, std::vector<std::string> environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // File actions run in the child in the order they are added. The log is opened before the change
  // of folder, so a relative log path is resolved against the parent's folder, and descriptor 1
  // must exist before it is duplicated to 2. Truncation drops the output of an earlier run with
  // the same log.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(environment);
  pid_t pid = -1;
  // The error number is the return value, not errno, which is why strerror gets `error`.
  const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail(format_text("cannot start {}: {}", args[0], std::strerror(error)));
  return pid;
}

bool write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Flushing first brings a failed write of buffered text, such as on a full disk, into the stream
  // state before it is tested.
  return static_cast<bool>(out.flush());
}

// Reaps `pid` if it has exited; true when it has.
bool reap_if_exited(pid_t pid) {
  int status = 0;
  const pid_t got = ::waitpid(pid, &status, WNOHANG);
  // waitpid gives 0 while the child still runs. ECHILD means there is no such child left to wait
  // for, which counts as exited. After true the caller must forget the pid, as the kernel may hand
  // the number to another process.
  return got == pid || (got < 0 && errno == ECHILD);
}

}  // namespace

// Blocks without a time limit until the tool ends. Anything but a normal exit with code 0,
// including death by a signal, becomes an error that carries the tool's output.
Result<void> run_tool(std::vector<std::string> args, const std::filesystem::path& folder) {
  const std::filesystem::path log = folder / "tool-output.log";
  auto pid = spawn(args, folder, log, merged_environment({}));
  if (!pid) return std::unexpected(pid.error());
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(format_text("{} failed: {}", args[0], read_text_file(log)));
  }
  return {};
}

Result<EngineProcess> EngineProcess::start(EngineLaunch launch) {
  // Owns the child from the moment pid_ is set, so each failing return below also ends and reaps
  // the process through the destructor.
  EngineProcess engine;
  engine.config_path_ = launch.folder / (launch.name + ".json");
  engine.log_path_ = launch.folder / (launch.name + ".log");
  if (!write_text_file(engine.config_path_, launch.config)) {
    return fail("cannot write " + engine.config_path_.string());
  }
  auto pid = spawn({launch.program.string(), "run", "-config", engine.config_path_.string()},
                   launch.working_dir, engine.log_path_, merged_environment(launch.environment));
  if (!pid) return std::unexpected(pid.error());
  engine.pid_ = *pid;

  // One deadline covers all ports together: with 5 s, a first port that opens after 3 s leaves 2 s
  // for the next. The time is checked only after a failed probe, so a port that is already open
  // passes even when the deadline is over. With no ports listed, start returns right after the
  // spawn.
  const auto deadline = std::chrono::steady_clock::now() + launch.ready_timeout;
  for (const std::uint16_t port : launch.ports) {
    while (!wait_for_port(port, std::chrono::milliseconds(0))) {
      // Checked on each round so that an engine that rejects its configuration fails at once
      // instead of using up the timeout.
      if (!engine.running()) {
        return fail(format_text("engine {} exited early: {}", launch.name, engine.output()));
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return fail(format_text("engine {} does not listen on port {}: {}", launch.name, port,
                                engine.output()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return engine;
}

// The source is left with pid -1, so its destructor finds nothing to stop and the engine has a
// single owner.
EngineProcess::EngineProcess(EngineProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      config_path_(std::move(other.config_path_)),
      log_path_(std::move(other.log_path_)) {}

EngineProcess& EngineProcess::operator=(EngineProcess&& other) noexcept {
  if (this != &other) {
    // The process held so far is ended before its pid is overwritten; otherwise nothing would be
    // left to reap it.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    config_path_ = std::move(other.config_path_);
    log_path_ = std::move(other.log_path_);
  }
  return *this;
}

EngineProcess::~EngineProcess() { stop(); }

std::string EngineProcess::output() const { return read_text_file(log_path_); }

bool EngineProcess::running() {
  if (pid_ < 0) return false;
  // Dropping the pid together with the reaping keeps later calls from signalling a number that may
  // have been reused.
  if (reap_if_exited(pid_)) pid_ = -1;
  return pid_ >= 0;
}

void EngineProcess::stop() {
  // Makes a second call do nothing. A child that exits after this check stays a zombie until
  // reaped here, so its pid cannot be reused before the signal is sent.
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  // Half a second to end on SIGTERM, polled every 10 ms, so a quick exit returns early.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < deadline) {
    if (reap_if_exited(pid_)) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  // SIGKILL cannot be caught or ignored, so this wait is blocking; it is repeated only when a
  // signal interrupts it.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

json::SortedValue loopback_socks_server_config(std::uint16_t port,
                                               const std::filesystem::path& access_log) {
  json::SortedValue log = {{"loglevel", "warning"}};
  // The "access" key is left out altogether when no path is given.
  if (!access_log.empty()) log["access"] = access_log.string();
  return {{"log", log},
          {"inbounds",
           {{{"listen", "127.0.0.1"},
             {"port", port},
             {"protocol", "socks"},
             {"settings", {{"auth", "noauth"}, {"udp", false}}}}}},
          {"outbounds", {{{"protocol", "freedom"}}}}};
}

Result<LoopbackUpstream> start_loopback_upstream(const std::filesystem::path& folder) {
  const std::uint16_t port = free_loopback_port();
  // The fields not named here keep their defaults, among them the rule data folder and the 5 s
  // timeout. The files are upstream.json and upstream.log, so two upstreams in one folder would
  // overwrite each other's.
  auto engine = EngineProcess::start({.folder = folder,
                                      .name = "upstream",
                                      .config = loopback_socks_server_config(port).dump(),
                                      .ports = {port}});
  if (!engine) return std::unexpected(engine.error());
  // The engine can only be moved; the local result is left with pid -1 and its destruction does
  // not stop the server.
  return LoopbackUpstream{.engine = std::move(*engine), .port = port};
}

}  // namespace vantrel::test
