/*
 * Runs two python3 server processes on loopback and gives the tests their addresses, answers and
 * log. The constructor writes certificates, script and routes to the given folder before it starts
 * the processes, because they get those paths as arguments. Tests and servers share only files:
 * each route change rewrites the JSON table, which a server reads again for each request, and
 * requests come back by reading the log. The two free functions at the end start the engine as a
 * proxy and wait for its access log, so a test can show that traffic passed through it.
 */
#include "e2e/probes/fake_services.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "json/value.hpp"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// Direct requests of the code under test follow the proxy environment
// variables; none may send them elsewhere. NO_PROXY names every host, so the
// tests through an explicit proxy also prove that it does not apply there.
// Set before any thread starts.
const bool kProxyEnvironmentSet = [] {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  ::setenv("no_proxy", "*", 1);
  ::setenv("NO_PROXY", "*", 1);
  return true;
}();

constexpr std::string_view kServerScript =
    R"(import http.server, json, socketserver, ssl, sys, threading, time
routes_file, log_file, tls, cert, key = sys.argv[1:6]
lock = threading.Lock()
def log(line):
    with lock:
        with open(log_file, 'a') as out:
            out.write(line + '\n')
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_GET(self):
        path = self.path
        if path.startswith('http://'):
            path = '/' + path.split('/', 3)[3]
        log('start ' + path)
        try:
            with open(routes_file) as f:
                routes = json.load(f)
        except Exception:
            routes = {}
        route = routes.get(path, {'status': 404, 'body': '{}', 'delay': 0})
        if route['delay']:
            time.sleep(route['delay'])
        # Logged before the answer leaves, so that whatever the client does
        # after reading it comes later in the log.
        log('end ' + path)
        body = route['body'].encode('utf-8', 'surrogateescape')
        try:
            self.send_response(route['status'])
            self.send_header('Content-Type', 'application/json')
            self.send_header('Content-Length', str(len(body)))
            self.send_header('Connection', 'close')
            self.end_headers()
            self.wfile.write(body)
        except Exception:
            pass
    def log_message(self, *args):
        pass
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 64
server = Server(('127.0.0.1', 0), Handler)
if tls == '1':
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_port, flush=True)
server.serve_forever()
)";

// A file that cannot be opened gives an empty list, the same as an empty file.
std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

FakeServices::FakeServices(const fs::path& folder)
    : folder_(folder), routes_file_(folder / "routes.json"), log_file_(folder / "requests.log") {
  auto certificates = make_test_certificates(folder);
  // A constructor cannot use the ASSERT macros, so it records the failure and returns. Both
  // servers then keep pid -1 and a null pipe, which the destructor skips.
  if (!certificates) {
    ADD_FAILURE() << certificates.error().message;
    return;
  }
  certificates_ = *certificates;
  // The unnamed stream closes at the end of the statement, so the script is complete on disk
  // before python3 opens it.
  std::ofstream(folder / "fake_services.py") << kServerScript;
  write_routes();
  http_ = start(false);
  https_ = start(true);
  EXPECT_TRUE(wait_for_port(http_.port, std::chrono::seconds(20)));
  EXPECT_TRUE(wait_for_port(https_.port, std::chrono::seconds(20)));
  clear_log();
}

FakeServices::~FakeServices() {
  // The signal has to come first: pclose waits for the process to end, and the server loop runs
  // until it is stopped. The pid check matters because kill with -1 would signal every process the
  // user may signal.
  for (Server* server : {&http_, &https_}) {
    if (server->pid > 0) ::kill(server->pid, SIGTERM);
    if (server->pipe != nullptr) pclose(server->pipe);
  }
}

FakeServices::Server FakeServices::start(bool tls) {
  Server server;
  // The shell prints its own pid and exec then puts python3 in its place under the same pid, so
  // the signal in the destructor reaches the server itself. The quotes let the paths contain
  // spaces.
  const std::string command =
      "echo $$ && exec python3 -u '" + (folder_ / "fake_services.py").string() + "' '" +
      routes_file_.string() + "' '" + log_file_.string() + "' " + (tls ? "1" : "0") + " '" +
      certificates_.server_cert.string() + "' '" + certificates_.server_key.string() + "'";
  server.pipe = popen(command.c_str(), "r");
  // Blocks until both numbers have arrived: "4711", then "40123" gives pid 4711 and port 40123.
  // The port is printed after the bind, so it is the real one.
  if (server.pipe == nullptr ||
      std::fscanf(server.pipe, "%d %hu", &server.pid, &server.port) != 2) {
    ADD_FAILURE() << "a fake service did not start";
  }
  return server;
}

IpServiceAddresses FakeServices::addresses() const {
  const std::string http = "http://127.0.0.1:" + std::to_string(http_.port);
  const std::string https = "https://127.0.0.1:" + std::to_string(https_.port);
  return IpServiceAddresses{.field_filter = http + "/ff",
                            .error_flag = https + "/ef",
                            .code_only = https + "/co",
                            .ip_echo = https + "/echo"};
}

void FakeServices::route(const std::string& path, int status, const std::string& body,
                         double delay_seconds) {
  json::SortedValue routes = json::SortedValue::parse(routes_json_);
  routes[path] = {{"status", status}, {"body", body}, {"delay", delay_seconds}};
  // With the replace handler, bytes in a body that are not valid UTF-8 become U+FFFD instead of
  // making dump throw.
  routes_json_ = routes.dump(-1, ' ', false, json::SortedValue::error_handler_t::replace);
  write_routes();
}

void FakeServices::clear_routes() {
  routes_json_ = "{}";
  write_routes();
}

void FakeServices::write_routes() {
  // The rename swaps the table in one step, so a server that reads during a change sees the old
  // table or the new one, not half a file.
  const fs::path temporary = routes_file_.string() + ".tmp";
  std::ofstream(temporary) << routes_json_;
  fs::rename(temporary, routes_file_);
}

std::vector<std::string> FakeServices::requests() const {
  std::vector<std::string> paths;
  for (const std::string& line : lines_of(log_file_)) {
    // Counts a request from its start line, so one whose answer is still delayed is included.
    // "start " has six characters: "start /co/json" gives "/co/json".
    if (line.starts_with("start ")) paths.push_back(line.substr(6));
  }
  return paths;
}

std::vector<std::string> FakeServices::log_lines() const { return lines_of(log_file_); }

// Truncating is enough while the servers run, because they open the log in append mode for each
// line and go on at its new end.
void FakeServices::clear_log() { std::ofstream(log_file_, std::ios::trunc).flush(); }

Result<EngineProcess> start_http_proxy_engine(const fs::path& folder, std::uint16_t port,
                                              const fs::path& access_log) {
  // The extra pair of braces around each object makes "inbounds" and "outbounds" arrays with one
  // element.
  const json::SortedValue config = {
      {"log", {{"loglevel", "warning"}, {"access", access_log.string()}}},
      {"inbounds",
       {{{"listen", "127.0.0.1"},
         {"port", port},
         {"protocol", "http"},
         {"settings", json::SortedValue::object()}}}},
      {"outbounds", {{{"protocol", "freedom"}}}}};
  return EngineProcess::start(
      EngineLaunch{.folder = folder, .config = config.dump(), .ports = {port}});
}

std::string access_log_naming(const fs::path& access_log,
                              const std::vector<std::string>& targets) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string logged;
  while (std::chrono::steady_clock::now() < deadline) {
    logged = read_text_file(access_log);
    // With no targets this holds at once, and the first read is returned.
    if (std::all_of(targets.begin(), targets.end(), [&](const std::string& target) {
          return logged.find(target) != std::string::npos;
        })) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return logged;
}

}  // namespace vantrel::test
