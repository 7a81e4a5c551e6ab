// Stands in for the proxy engine in the connection tests. Called like the
// engine, `xray-core run -config <file>`, in a folder that holds:
//   fake-engine-mode    what to do (default "listen"):
//     listen              listen on the configuration's inbound ports
//     silent              never listen
//     silent-first        never listen on the first start, listen afterwards
//     delay MS            listen after MS milliseconds
//     exit-after MS CODE  listen, then exit with CODE after MS milliseconds
// It appends one line per start to `fake-engine-starts` and prints a line on
// stdout and one on stderr before anything else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int listen_on(const std::string& host, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    std::fprintf(stderr, "fake engine: cannot listen on %s:%d\n", host.c_str(), port);
    std::exit(23);
  }
  return fd;
}

// Accepts and closes connections for ever.
void serve(int fd) {
  while (true) {
    const int client = ::accept(fd, nullptr, nullptr);
    if (client >= 0) ::close(client);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "run" || std::string(argv[2]) != "-config") return 64;
  std::ifstream config_file(argv[3]);
  const auto config = nlohmann::json::parse(config_file, nullptr, false);
  if (config.is_discarded()) return 65;

  std::ifstream mode_file("fake-engine-mode");
  std::string mode_line;
  std::getline(mode_file, mode_line);
  std::istringstream mode_words(mode_line);
  std::string mode;
  mode_words >> mode;
  if (mode.empty()) mode = "listen";

  int starts = 1;
  {
    std::ifstream previous("fake-engine-starts");
    std::string line;
    while (std::getline(previous, line)) ++starts;
    std::ofstream("fake-engine-starts", std::ios::app) << "start\n";
  }
  std::printf("fake engine %d starting\n", starts);
  std::fflush(stdout);
  std::fprintf(stderr, "fake engine %d warning\n", starts);

  const bool silent = mode == "silent" || (mode == "silent-first" && starts == 1);
  if (silent) {
    while (true) pause();
  }
  if (mode == "delay") {
    int ms = 0;
    mode_words >> ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  std::vector<std::thread> servers;
  for (const auto& inbound : config.at("inbounds")) {
    const int fd =
        listen_on(inbound.at("listen").get<std::string>(), inbound.at("port").get<int>());
    servers.emplace_back(serve, fd);
  }
  if (mode == "exit-after") {
    int ms = 0;
    int code = 0;
    mode_words >> ms >> code;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::printf("fake engine %d exiting\n", starts);
    std::fflush(stdout);
    std::_Exit(code);
  }
  for (auto& server : servers) server.join();
  return 0;
}
