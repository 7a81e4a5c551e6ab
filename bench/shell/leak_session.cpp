// The real program through a session as a user has it, for the leak check of
// the sanitizer build: started with 2,000 nodes and a local SOCKS node that
// connects by itself, the main window open and polling, then `--rounds`
// times: share links imported, the connection moved to one of them and
// back, a latency test, the imported nodes deleted, the window closed to the
// tray (the tip comes and goes) and opened again (a second start and the
// tray item's activation, in turn); at the end the tray's quit. The page's
// commands go through WebKit's remote inspector (bench/shell/page_eval.mjs,
// run with node). Every request to a host that is not the loopback is sent to
// a dead proxy on 127.0.0.1.
//
// It checks nothing itself: run the asan preset's program with leak
// detection, whole stacks and a log path, and read the reports the program
// writes at its exit (and each second start at its own):
//
//   ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:log_path=/tmp/leaks/vantrel
//   LSAN_OPTIONS=suppressions=$PWD/tests/lsan_full_stacks.supp
//   xvfb-run -a -s "-screen 0 1280x800x24" build/ci/bench/shell/shell_leak_session
//     --program build/asan/app/vantrel [--rounds 3] [--poll-seconds 60]
// (the first two exported, the third one command line). Runs with a
// different number of rounds or a longer poll tell what grows per window or
// per call from what happens once. What that file leaves reported is said
// at its end.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "desktop_run.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vantrel;

// One round's commands, as the page calls them; resolves with a short
// account, rejects with the first failure.
std::string round_script(int round) {
  const std::string r = std::to_string(round);
  return R"js((async () => {
  // As the page's own calls go: a POST to the shell's bridge path.
  const call = (cmd, args = {}) =>
    fetch('/bridge', { method: 'POST', body: JSON.stringify({ cmd, args }), cache: 'no-store' })
      .then((response) => response.text()).then((text) => {
      const envelope = JSON.parse(text);
      if (!envelope.ok) throw new Error(cmd + ': ' + envelope.error);
      return envelope.value;
    });
  const R = ')js" + r + R"js(';
  // Each round's links differ: the same link twice is refused as a duplicate.
  const port = (base) => String(base + Number(R));
  const uuid = 'b831381d-6324-4d53-ad4f-8cda48b30811';
  const vmess = btoa(JSON.stringify({ v: '2', ps: 'vm-' + R, add: '127.0.0.1', port: port(20000), id: uuid,
                                      aid: '0', net: 'ws', type: 'none', host: '', path: '/ws', tls: '' }));
  const links = [
    `vless://${uuid}@127.0.0.1:${port(21000)}?encryption=none&type=tcp#vl-${R}`,
    `vmess://${vmess}`,
    `ss://aes-128-gcm:pw@127.0.0.1:${port(22000)}#ss-${R}`,
    `trojan://pw@127.0.0.1:${port(23000)}?security=tls&sni=localhost#tj-${R}`,
    `socks://127.0.0.1:${port(24000)}#sk-${R}`,
  ].join('\n');
  await call('node_import_text', { text: links });
  const mine = (await call('node_list')).filter((n) => n.name.endsWith('-' + R));
  const socks = mine.find((n) => n.name === 'sk-' + R);
  const before = await call('conn_status');
  await call('conn_stop');
  await call('conn_start', { nodeId: socks.id });
  const during = await call('conn_status');
  // Nothing listens there: the answer is a refusal.
  await call('latency_test', { nodeId: mine[0].id }).catch(() => null);
  await call('log_recent', { limit: 50 });
  await call('settings_get');
  await call('sub_list');
  await call('sysproxy_get');
  await call('conn_stop');
  for (const node of mine) await call('node_delete', { id: node.id });
  await call('conn_start', { nodeId: before.node_id ?? before.nodeId });
  return `round ${R}: ${mine.length} imported, connected ${JSON.stringify(during).slice(0, 80)}`;
})())js";
}

bool page_eval(std::uint16_t port, const std::string& script) {
  const std::string tool = std::string(VANTREL_SOURCE_DIR) + "/bench/shell/page_eval.mjs";
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const std::string text_port = std::to_string(port);
    ::execlp("node", "node", "--no-warnings", "--experimental-websocket", tool.c_str(),
             text_port.c_str(), script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool wait_ready(bench::DesktopRun& run, std::optional<test::XWindow>* main) {
  *main = run.wait_for_main(120s);
  if (!*main) return false;
  return test::eventually([&] { return bench::ready_view_painted(run.display(), **main); }, 120s);
}

bool close_to_tray(bench::DesktopRun& run, const test::XWindow& main) {
  run.display().request_close(main);
  test::eventually([&] { return run.tip().has_value(); }, 30s);
  return test::eventually(
      [&] { return !run.tip() && run.display().find("Vantrel", run.pid()).empty(); }, 60s);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  int poll_seconds = 60;
  std::string program = VANTREL_PROGRAM;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (flag == "--poll-seconds") poll_seconds = std::atoi(argv[i + 1]);
    else if (flag == "--program") program = argv[i + 1];
  }
  ::setenv("FAKE_WATCHER_SECONDS", std::to_string(poll_seconds + rounds * 600 + 600).c_str(), 1);
  // The public probes and lookups of the page go nowhere.
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy"}) {
    ::setenv(name, "http://127.0.0.1:9", 1);
  }
  ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
  const test::PortLease inspector = test::reserve_loopback_port();
  ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER",
           ("127.0.0.1:" + std::to_string(inspector.port())).c_str(), 1);

  bench::DesktopRun run(
      {.program = program, .nodes = 2000, .connected = true, .geo_cached = true});
  if (!run.ready() || !run.start()) {
    std::fprintf(stderr, "the program did not start (needs an X display and dbus-run-session)\n");
    return 1;
  }
  std::printf("program %s (pid %d), 2000 nodes, %d rounds\n", program.c_str(), run.pid(), rounds);
  std::optional<test::XWindow> main;
  if (!wait_ready(run, &main)) {
    std::fprintf(stderr, "the ready view was never painted\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(poll_seconds));
  std::fflush(stdout);
  int failures = 0;
  for (int round = 1; round <= rounds; ++round) {
    if (!page_eval(inspector.port(), round_script(round))) {
      std::printf("round %d: a page call failed\n", round);
      ++failures;
    }
    std::fflush(stdout);
    if (!close_to_tray(run, *main)) {
      std::fprintf(stderr, "round %d: the window did not close to the tray\n", round);
      return 1;
    }
    std::this_thread::sleep_for(5s);
    // Back from the tray: a second start hands over, or the tray item is
    // activated (the host's click on the icon).
    const bool asked = round % 2 == 1 ? run.start_second() : run.activate();
    if (!asked || !wait_ready(run, &main)) {
      std::fprintf(stderr, "round %d: the window did not come back\n", round);
      return 1;
    }
    std::this_thread::sleep_for(10s);
    std::printf("round %d: window back\n", round);
    std::fflush(stdout);
  }
  run.quit();
  std::printf("quit; %d failed rounds\n", failures);
  return failures == 0 ? 0 : 1;
}
