/*
 * Answers update requests on loopback from routes the tests set, so that clients meet chosen
 * statuses, bodies and stalls. In the plain server each request head goes through answer(), which
 * copies the matching route under the mutex and turns it into a full reply, a half reply or none.
 * The HTTPS server is a python3 child process: its constructor writes certificates and script,
 * starts the child and waits for the port, and its destructor stops it. Callers must test base()
 * for emptiness before using that server.
 */
#include "e2e/updater/fake_update_server.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

// POSIX leaves this declaration to the program. It hands the child the environment of the test
// process.
extern char** environ;

namespace vantrel::test {

FakeUpdateServer::FakeUpdateServer()
    : server_([this](const std::string& head) { return answer(head); }) {}

// Takes the mutex because a request may be looking up its route while a test replaces it.
void FakeUpdateServer::set(const std::string& path, FakeRoute route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

std::string FakeUpdateServer::base() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<std::string> FakeUpdateServer::targets() {
  std::vector<std::string> targets;
  for (const std::string& head : server_.request_heads()) {
    targets.push_back(ScriptedHttpServer::request_target(head));
  }
  return targets;
}

std::optional<HttpReply> FakeUpdateServer::answer(const std::string& request_head) {
  const std::string target = ScriptedHttpServer::request_target(request_head);
  // A path without a route keeps this 404. The route is copied out, so the reply is built without
  // holding the lock and a later set() cannot change it halfway.
  FakeRoute route{.status = 404, .body = "not found"};
  {
    std::lock_guard lock(mutex_);
    // Cuts the query: "/latest.json?t=1" becomes "/latest.json". Without a question mark, find
    // returns npos and substr keeps the whole target.
    const std::string path = target.substr(0, target.find('?'));
    if (auto found = routes_.find(path); found != routes_.end()) route = found->second;
  }
  if (route.stall == FakeRoute::Stall::kBeforeHead) return std::nullopt;
  const std::string response =
      ScriptedHttpServer::response(route.status, "Fake", route.body, route.extra_headers);
  // Taking the body's size from the response's size gives the length of the head. For a body of 57
  // bytes, the head and 28 bytes are sent.
  if (route.stall == FakeRoute::Stall::kMidBody) {
    // The head and the first half of the body, then the connection stays open.
    const std::size_t cut = response.size() - route.body.size() + route.body.size() / 2;
    return HttpReply(response.substr(0, cut), /*hold_open_=*/true);
  }
  return HttpReply(response);
}

namespace {

// The five arguments are read by position, so their order must match the list built in the
// constructor below.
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
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before python3 opens it.
  std::ofstream(script) << kHttpsScript;
  std::vector<std::string> args = {"python3",
                                   script.string(),
                                   folder.string(),
                                   std::to_string(lease_.port()),
                                   certs->server_cert.string(),
                                   certs->server_key.string(),
                                   redirect_to};
  // These pointers refer into the strings of args, which must stay alive and unchanged until the
  // spawn call returns. The null pointer marks the end of the list.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // After a failed spawn the value of pid_ is not defined, so it is reset to keep the destructor
  // from signalling some other process.
  if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  ready_ = pid_ > 0 && wait_for_port(lease_.port(), std::chrono::seconds(10));
}

FakeHttpsServer::~FakeHttpsServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Waiting reaps the child and ensures it has ended before the port lease, a member, is released.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string FakeHttpsServer::base() const {
  return ready_ ? "https://127.0.0.1:" + std::to_string(lease_.port()) : std::string();
}

// Nothing is quoted or escaped in the values, so {"a", "1"} and {"b", "2"} give {"a":1,"b":2}. An
// empty list gives {}.
std::string manifest_json(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + value;
  }
  return out + "}";
}

}  // namespace vantrel::test
