#include "core/connection/ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel {

namespace {

using namespace std::chrono_literals;

// Owns one non-blocking socket and closes it on every return path. `fd` stays negative when
// creation failed, so users test it first.
struct Socket {
  int fd = -1;
  Socket() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor twice, and by then the number may belong to another
  // file.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool can_listen(std::uint16_t port) {
  Socket socket;
  if (socket.fd < 0) return false;
  // Connections of an engine that just ended linger in TIME_WAIT on its port
  // for a minute; they do not stop the next engine (which sets this too), so
  // they must not make the port look taken. A live listener still refuses.
  const int one = 1;
  if (::setsockopt(socket.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return false;
  const sockaddr_in address = loopback(port);
  if (::bind(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  // Two sockets with SO_REUSEADDR can share a port while neither listens, so a successful bind
  // proves too little; listen must succeed too.
  return ::listen(socket.fd, 128) == 0;
}

bool ports_free(std::uint16_t socks_port, std::uint16_t http_port) {
  return port_free(socks_port) && port_free(http_port);
}

// A process that ends while its /proc entry is read makes the read fail with
// ESRCH, which libstdc++ throws from the stream buffer; such a process is gone
// and reads as empty.
std::string read_file(const std::filesystem::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// "run\0-config\0" gives two parts: the last NUL leaves `start` at the end. Empty arguments
// between NULs are kept, so positions still match argv.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Exactly the command line our connect gives the engine: any program
// name, then `run -config <our configuration file>` and nothing else.
bool started_by_our_connect(const std::vector<std::string>& argv, const std::string& config) {
  return argv.size() == 4 && argv[1] == "run" && argv[2] == "-config" && argv[3] == config;
}

// Whether /proc/<pid> is one of our engines, owned by us.
bool is_our_engine(const std::filesystem::path& proc, const std::filesystem::path& sidecar,
                   const std::string& config) {
  struct stat info {};
  // The stat also fails for a process that has just ended, which then counts as not ours.
  if (::stat(proc.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return false;
  std::error_code error;
  const auto exe = std::filesystem::read_symlink(proc / "exe", error);
  // An empty `sidecar` means it could not be resolved; the command line alone decides then.
  if (!error && !sidecar.empty() && exe == sidecar) return true;
  return !config.empty() && started_by_our_connect(split_nul(read_file(proc / "cmdline")), config);
}

}  // namespace

bool port_answers(std::uint16_t port, std::chrono::milliseconds limit) {
  Socket socket;
  if (socket.fd < 0) return false;
  const sockaddr_in address = loopback(port);
  if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return true;
  }
  // EINPROGRESS means the connect is still pending; another error is already the answer.
  if (errno != EINPROGRESS) return false;
  pollfd waiting{socket.fd, POLLOUT, 0};
  if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) return false;
  int result = 0;
  socklen_t length = sizeof result;
  // A refused connect also makes the socket writable, so SO_ERROR tells success (0) from failure.
  return ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &result, &length) == 0 && result == 0;
}

// The test listener is closed before the connect, so the probe cannot reach it by mistake.
bool port_free(std::uint16_t port) { return can_listen(port) && !port_answers(port, 200ms); }

void kill_stale_xray(const EngineIdentity& engine) {
  std::error_code error;
  // /proc/<pid>/exe shows the resolved path, so a sidecar path containing a symlink would not
  // match unless resolved too.
  const auto sidecar = std::filesystem::canonical(engine.sidecar, error);
  const std::filesystem::path resolved_sidecar = error ? std::filesystem::path() : sidecar;
  const std::string config = engine.config_file.empty()
                                 ? std::string()
                                 : std::filesystem::absolute(engine.config_file).string();
  const pid_t self = ::getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    int pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number: "4321" passes, "self" does not.
    if (ec != std::errc{} || end != name.data() + name.size() || pid <= 1 || pid == self) continue;
    if (!is_our_engine(entry.path(), resolved_sidecar, config)) continue;
    // Pin the process, then check again: a pid that was reused between the
    // check and the pin is not signalled.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) continue;
    if (is_our_engine(entry.path(), resolved_sidecar, config)) {
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    }
    ::close(pidfd);
  }
}

Result<void> ensure_ports_free(std::uint16_t socks_port, std::uint16_t http_port, LogRing& log,
                               Clock& clock, const EngineIdentity& engine) {
  if (ports_free(socks_port, http_port)) return {};
  push_log(log, format_text(texts::kPortsBusyCleaning, socks_port, http_port));
  kill_stale_xray(engine);
  // SIGKILL does not wait for the process to end, hence the repeated tests. The sleeps add up to
  // at most 12 x 150 ms = 1.8 s.
  for (int attempt = 0; attempt < 12; ++attempt) {
    if (ports_free(socks_port, http_port)) {
      push_log(log, std::string(texts::kPortsCleaned));
      return {};
    }
    clock.sleep_for(150ms);
  }
  return fail(format_text(texts::kPortsTaken, socks_port, http_port));
}

bool wait_ports_ready(std::uint16_t socks_port, std::uint16_t http_port, Clock& clock) {
  const auto start = clock.now();
  constexpr auto kBound = 5s;
  while (true) {
    const auto elapsed = clock.now() - start;
    // The cast drops fractions: at 4.9 s this is still 4, so another attempt starts.
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= kBound) return false;
    // Computed anew for each connect: at 4.8 s it gives 200 ms. The lower bound of 1 ms matters
    // once time has run out, because poll waits without end on a negative timeout.
    const auto limit = [&] {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(kBound - (clock.now() - start));
      return std::clamp(left, 1ms, std::chrono::milliseconds(500));
    };
    if (port_answers(socks_port, limit()) && port_answers(http_port, limit())) return true;
    clock.sleep_for(100ms);
  }
}

}  // namespace vantrel
