#pragma once
// Shared by the plain timing programs: a job run once in a forked child with
// its wall time and the child's own peak memory (from wait4), so that what
// earlier runs left on this process's heap does not count; medians; and the
// generated inputs several programs build alike.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/node.hpp"

namespace vantrel::bench {

struct Sample {
  double ms = 0;
  long max_rss_kib = 0;
};

// Runs `job` once in a forked child; exits this process when the child fails.
Sample run_in_child(const std::function<void()>& job);

double median(std::vector<double> values);

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when missing.
long status_kib(const char* key);

double ms_since(std::chrono::steady_clock::time_point start);

// CPU time (user + system, seconds) of process `pid` from /proc/PID/stat,
// with what it spent in children it waited for excluded; nothing when the
// process is gone.
std::optional<double> process_cpu_seconds(pid_t pid);

// The living (not zombie) children of `parent` whose name in /proc/PID/stat
// starts with `prefix` (names are cut to 15 characters there).
std::vector<pid_t> child_processes(pid_t parent, const std::string& prefix);

// The i-th node of a generated list: every field filled, a non-ASCII name.
Node generated_node(int i);

// A plain SOCKS5 node at 127.0.0.1:`port` (the loopback upstream of the
// connect benchmarks).
Node loopback_socks_node(std::string id, std::string name, std::uint16_t port);

// Standard base64 with padding.
std::string encode_base64(const std::string& bytes);

}  // namespace vantrel::bench
