#include "e2e/updater/fake_update_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

extern char** environ;

namespace vantrel::test {
namespace {

void send_all(int fd, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client gave up
    sent += static_cast<std::size_t>(n);
  }
}

std::string read_head(int fd) {
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

std::string request_target(const std::string& head) {
  const std::size_t first = head.find(' ');
  if (first == std::string::npos) return {};
  const std::size_t second = head.find(' ', first + 1);
  return head.substr(first + 1,
                     second == std::string::npos ? std::string::npos : second - first - 1);
}

}  // namespace

FakeUpdateServer::FakeUpdateServer() : lease_(reserve_loopback_port()) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(lease_.port());
  if (listen_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("fake update server could not listen");
  }
  thread_ = std::thread([this] { serve(); });
}

FakeUpdateServer::~FakeUpdateServer() {
  const char stop = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_pipe_[1], &stop, 1);
  thread_.join();
  for (int fd : held_) ::close(fd);
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void FakeUpdateServer::set(const std::string& path, FakeRoute route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

std::string FakeUpdateServer::base() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<std::string> FakeUpdateServer::targets() {
  std::lock_guard lock(mutex_);
  return targets_;
}

void FakeUpdateServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const std::string target = request_target(read_head(client));
    FakeRoute route{.status = 404, .body = "not found"};
    {
      std::lock_guard lock(mutex_);
      targets_.push_back(target);
      const std::string path = target.substr(0, target.find('?'));
      if (auto found = routes_.find(path); found != routes_.end()) route = found->second;
    }
    if (route.stall == FakeRoute::Stall::kBeforeHead) {
      held_.push_back(client);
      continue;
    }
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " Fake\r\n";
    head += "Content-Length: " + std::to_string(route.body.size()) + "\r\nConnection: close\r\n";
    head += route.extra_headers + "\r\n";
    if (route.stall == FakeRoute::Stall::kMidBody) {
      send_all(client, head + route.body.substr(0, route.body.size() / 2));
      held_.push_back(client);
      continue;
    }
    send_all(client, head + route.body);
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }
}

namespace {

constexpr std::string_view kHttpsScript = R"PY(
import http.server, ssl, sys
folder, port, cert, key, target = sys.argv[1:6]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)
    def do_GET(self):
        if self.path.startswith('/redirect/'):
            self.send_response(302)
            self.send_header('Location', target)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        self.path = self.path.split('?', 1)[0]
        super().do_GET()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', int(port)), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)PY";

}  // namespace

FakeHttpsServer::FakeHttpsServer(const std::filesystem::path& folder,
                                 const std::string& redirect_to)
    : lease_(reserve_loopback_port()) {
  const std::filesystem::path certs_dir = folder / ".certs";
  std::filesystem::create_directories(certs_dir);
  auto certs = make_test_certificates(certs_dir);
  if (!certs) return;
  ca_file_ = certs->ca_cert;
  const std::filesystem::path script = certs_dir / "https_server.py";
  std::ofstream(script) << kHttpsScript;
  std::vector<std::string> args = {"python3",
                                   script.string(),
                                   folder.string(),
                                   std::to_string(lease_.port()),
                                   certs->server_cert.string(),
                                   certs->server_key.string(),
                                   redirect_to};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  ready_ = pid_ > 0 && wait_for_port(lease_.port(), std::chrono::seconds(10));
}

FakeHttpsServer::~FakeHttpsServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string FakeHttpsServer::base() const {
  return ready_ ? "https://127.0.0.1:" + std::to_string(lease_.port()) : std::string();
}

std::string manifest_json(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + value;
  }
  return out + "}";
}

}  // namespace vantrel::test
