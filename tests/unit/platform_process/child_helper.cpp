// A child for the process tests. Modes (first argument):
//   fds            prints the numbers of its open descriptors, one line
//   cwd            prints its working directory
//   talk CODE      prints "out-1" and "out-2" on stdout, "err-1" on stderr,
//                  "tail" without a line end, exits with CODE
//   flood BYTES    writes BYTES bytes of lines to stdout, then exits 0
//   sleep          sleeps until it is killed
//   signals        prints its blocked and ignored signal sets (hex), one line
//   env NAME       prints the value of NAME in its environment, or "<unset>"
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  if (mode == "env" && argc > 2) {
    const char* value = std::getenv(argv[2]);
    std::printf("%s\n", value != nullptr ? value : "<unset>");
    return 0;
  }
  if (mode == "fds") {
    std::string line;
    for (int fd = 0; fd < 4096; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) line += (line.empty() ? "" : " ") + std::to_string(fd);
    }
    std::printf("%s\n", line.c_str());
    return 0;
  }
  if (mode == "cwd") {
    char buffer[4096];
    std::printf("%s\n", getcwd(buffer, sizeof buffer) != nullptr ? buffer : "?");
    return 0;
  }
  if (mode == "talk" && argc > 2) {
    std::printf("out-1\nout-2\n");
    std::fflush(stdout);
    std::fprintf(stderr, "err-1\n");
    std::printf("tail");
    std::fflush(stdout);
    return std::atoi(argv[2]);
  }
  if (mode == "flood" && argc > 2) {
    const long total = std::atol(argv[2]);
    const std::string line(99, 'x');
    for (long written = 0; written < total; written += 100) std::printf("%s\n", line.c_str());
    return 0;
  }
  if (mode == "signals") {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 1;
    char line[256];
    std::string blocked = "?";
    std::string ignored = "?";
    while (std::fgets(line, sizeof line, status) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (text.starts_with("SigBlk:\t")) blocked = text.substr(8);
      if (text.starts_with("SigIgn:\t")) ignored = text.substr(8);
    }
    std::fclose(status);
    std::printf("blocked %s ignored %s\n", blocked.c_str(), ignored.c_str());
    return 0;
  }
  if (mode == "sleep") {
    while (true) pause();
  }
  return 64;
}
