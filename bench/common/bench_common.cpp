/*
 * Times jobs and reads /proc for the benchmarks, and builds the nodes and base64 text they feed
 * in. A job is run in a forked child, which measures its own wall time and sends it through a
 * pipe, while the parent takes the peak memory from wait4. The /proc readers parse text afresh on
 * each call and keep no state between calls.
 */
#include "common/bench_common.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

namespace vantrel::bench {

using Clock = std::chrono::steady_clock;

// The key is compared with whole blank-separated words, so it must include the colon that ends the
// field's name.
long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      long value = 0;
      status >> value;
      return value;
    }
  }
  return 0;
}

Sample run_in_child(const std::function<void()>& job) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const auto start = Clock::now();
    job();
    const double ms = ms_since(start);
    // _exit leaves out the exit handlers and stdio buffers copied from the parent, which exit
    // would run and flush a second time.
    if (::write(pipe_fds[1], &ms, sizeof ms) != sizeof ms) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Sample sample;
  // Blocks until the child has finished the job. The parent's write end is closed by now, so a
  // child that dies early gives end of file here, not an endless wait.
  if (::read(pipe_fds[0], &sample.ms, sizeof sample.ms) != sizeof sample.ms) std::exit(1);
  ::close(pipe_fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  // Linux reports ru_maxrss in KiB, so it needs no conversion.
  sample.max_rss_kib = usage.ru_maxrss;
  return sample;
}

// Sorts its own copy, so the caller's order stays. The list must not be empty; an even count gives
// the upper middle value, such as the sixth smallest of ten.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Node loopback_socks_node(std::string id, std::string name, std::uint16_t port) {
  Node node;
  node.id = std::move(id);
  node.name = std::move(name);
  node.protocol = Protocol::Socks5;
  node.address = "127.0.0.1";
  node.port = port;
  return node;
}

Node generated_node(int i) {
  Node node;
  // The large base keeps the last group at twelve digits for any i from 0 up: i = 7 ends in
  // 100000000007.
  node.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
  node.name = "node " + std::to_string(i) + " \xE9\xA6\x99\xE6\xB8\xAF";
  node.protocol = i % 2 == 0 ? Protocol::Vless : Protocol::Trojan;
  node.address = "host" + std::to_string(i) + ".example.org";
  // Ports run from 1000 to 60999, within 16 bits, and start over at i = 60000.
  node.port = static_cast<std::uint16_t>(1000 + i % 60000);
  node.uuid = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  node.password = "secret" + std::to_string(i);
  node.network = i % 3 == 0 ? Network::Ws : Network::Tcp;
  node.tls = true;
  node.sni = "sni.example.org";
  node.host = "cdn.example.org";
  node.path = "/path/" + std::to_string(i);
  node.alpn = {"h2", "http/1.1"};
  node.latency_ms = static_cast<std::uint64_t>(i % 500);
  node.sub_id = "sub-1";
  return node;
}

std::string encode_base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte above 0x7F would otherwise extend its sign
    // over the neighbouring bits.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  if (i < bytes.size()) {
    // One or two bytes are left. "M" (77) gives the indices 19 and 16, so "TQ==".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    const bool two = i + 1 < bytes.size();
    if (two) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append(two ? std::string(1, kAlphabet[(v >> 6) & 63]) + "=" : "==");
  }
  return out;
}

std::optional<double> process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The name in parentheses may hold blanks; the fields follow its end.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return std::nullopt;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  // Fields 3 to 13 of stat, then utime and stime (clock ticks).
  for (int i = 0; i < 11; ++i) rest >> field;
  double user = 0;
  double system = 0;
  if (!(rest >> user >> system)) return std::nullopt;
  // At 100 ticks per second, 250 ticks come out as 2.5 s.
  return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::vector<pid_t> child_processes(pid_t parent, const std::string& prefix) {
  std::vector<pid_t> found;
  const std::string wanted = std::to_string(parent);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    // Skips entries that are not processes, and processes that ended during the scan.
    if (!std::getline(in, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) {
      continue;
    }
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    std::string ppid;
    rest >> state >> ppid;
    if (ppid == wanted && state != "Z" && line.compare(open + 1, prefix.size(), prefix) == 0) {
      found.push_back(static_cast<pid_t>(std::atol(entry.path().filename().c_str())));
    }
  }
  return found;
}

}  // namespace vantrel::bench
