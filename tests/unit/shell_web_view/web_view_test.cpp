// The web view for real: a WebKitGTK view in a shown window, its page served
// from our scheme, driven by scripts evaluated in the page.
#include "shell/web/web_view.hpp"

#include <cairo.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/exit_rule.hpp"
#include "shell/web/web_view_internal.hpp"
#include "state/app_state.hpp"

namespace vantrel::shell {
namespace {

using namespace std::chrono_literals;

// Runs the main loop until `done` holds or `limit` passes (a generous bound:
// WebKit starts two processes per view).
bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The ticker does no work of its own: it wakes the blocking iteration below about every 20 ms,
  // so `done` and the deadline are looked at even when no other event arrives, for example while
  // waiting for a process to exit.
  const guint ticker = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // A condition that already holds returns at once, without dispatching any event.
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  // The ticker asks to continue on each call, so it has to be removed here or it would go on
  // waking the loop after this wait.
  g_source_remove(ticker);
  return ok;
}

// The WebKit helper processes (web, network) that are children of this
// process.
int webkit_children() {
  int count = 0;
  const std::string self = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders in /proc are named by their number alone; other entries are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may exit between the listing and this read, which is not an error here.
    if (!std::getline(stat, line)) continue;
    // The name stands in parentheses and may hold spaces or parentheses itself, hence the first
    // "(" and the last ")". From "812 (WebKitWebProces) S 790 ..." come the name WebKitWebProces,
    // the state S and the parent 790.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    std::string state;
    std::string ppid;
    // Two characters on, past the ")" and the space after it, the state and then the parent
    // follow.
    std::istringstream rest(line.substr(close + 2));
    rest >> state >> ppid;
    // The name is compared by its start, since the kernel cuts it to 15 characters. A zombie
    // (state Z) has already exited and only waits to be reaped, so it does not count as running.
    if (ppid == self && comm.starts_with("WebKit") && state != "Z") ++count;
  }
  return count;
}

// The ids of this process's threads that carry `name`.
std::set<std::string> threads_named(const std::string& name) {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ids.insert(entry.path().filename().string());
  }
  return ids;
}

class WebViewTest : public ::testing::Test {
 protected:
  // gtk_init_check reports a missing display as false where gtk_init would end the process, so the
  // suite fails with a message.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  void TearDown() override {
    close_window();
    // Destroying a std::thread that is still joinable ends the program, so the workers of "later"
    // are joined before the vector goes.
    for (auto& thread : threads_) thread.join();
  }

  // Opens a window with a web view over `invoke` and waits for its page.
  void open(CommandInvoker invoke, std::string query = "", std::filesystem::path data_dir = {}) {
    loads_finished_ = 0;
    WebViewSetup setup;
    setup.port = &port_;
    setup.data_dir = std::move(data_dir);
    setup.window_label = "main";
    setup.query = std::move(query);
    setup.opener = [this](const std::string& url) -> Result<void> {
      opened_.push_back(url);
      return {};
    };
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 900, 680);
    GtkWidget* widget = create_web_view(std::move(invoke), setup);
    view_ = WEBKIT_WEB_VIEW(widget);
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                       auto* self = static_cast<WebViewTest*>(data);
                       if (event == WEBKIT_LOAD_STARTED)
                         self->started_.push_back(webkit_web_view_get_uri(view));
                       if (event == WEBKIT_LOAD_COMMITTED)
                         self->committed_.push_back(webkit_web_view_get_uri(view));
                       if (event == WEBKIT_LOAD_FINISHED) ++self->loads_finished_;
                     }),
                     this);
    g_signal_connect(
        view_, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
          auto* self = static_cast<WebViewTest*>(data);
          self->failed_.push_back({uri, error->domain == WEBKIT_POLICY_ERROR});
          return FALSE;
        }),
        this);
    gtk_container_add(GTK_CONTAINER(window_), widget);
    gtk_widget_show_all(window_);
    ASSERT_TRUE(spin_until([&] { return loads_finished_ > 0; })) << "the page never loaded";
    // The placeholder marks itself ready; the real front-end has mounted its
    // view (main window or tip card) under #app.
    ASSERT_TRUE(spin_until([&] {
      return run("return document.documentElement.dataset.placeholder === 'ready' || "
                 "document.querySelector('#app > *') !== null") == "true";
    })) << "the page's module script never ran";
  }

  void close_window() {
    // May be called twice: TearDown() calls it again after a test that has closed its window.
    // Destroying the window takes the view inside it along.
    if (window_ != nullptr) {
      gtk_widget_destroy(window_);
      window_ = nullptr;
    }
  }

  // Runs `body` as an async function in the page; its JSON result, or
  // "error: <message>" when it threw.
  std::string run(const std::string& body) {
    // The finish callback fills this through a pointer while the main loop is spun below, which
    // turns the asynchronous call into a blocking one.
    struct Outcome {
      bool done = false;
      std::string text;
    } outcome;
    // The length -1 means a null-terminated body. Without a world name the script runs in the
    // page's own world, where it sees the page's globals and message handlers. As the body of an
    // async function it may use `await` and `return`.
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          // No value means that the script threw or could not be run; the error is then set and is
          // ours to free.
          if (value == nullptr) {
            out->text = std::string("error: ") + error->message;
            g_error_free(error);
          } else {
            // undefined has no JSON form and gets a text of its own. A string comes back with its
            // quotes: 222 stored as text reads "\"222\"".
            gchar* json =
                jsc_value_is_undefined(value) ? g_strdup("undefined") : jsc_value_to_json(value, 0);
            out->text = json != nullptr ? json : "null";
            g_free(json);
            g_object_unref(value);
          }
          out->done = true;
        },
        &outcome);
    // An EXPECT, because the ASSERT macros return without a value and this function has to return
    // a string.
    EXPECT_TRUE(spin_until([&] { return outcome.done; })) << body;
    return outcome.text;
  }

  // A tiny command table: "echo" answers its arguments and the window label,
  // "fails" an error, "later" from another thread.
  CommandInvoker fake_commands() {
    // The invoker returns true once it has taken a command, whether it answers now, later or with
    // an error, and false for a name it does not know; the page then gets "Command ... not found".
    // A successful body must be JSON text, while an error body is plain text.
    return [this](std::string_view command, std::string_view payload, std::string_view label,
                  commands::AnswerSink sink) {
      if (command == "echo") {
        // The payload is already JSON and goes in unquoted: {"x":1} gives
        // {"args":{"x":1},"label":"main"}. A call without arguments arrives as {}.
        sink({.ok = true,
              .body = "{\"args\":" + std::string(payload) + ",\"label\":\"" + std::string(label) +
                      "\"}"});
      } else if (command == "fails") {
        sink({.ok = false, .body = "no such node"});
      } else if (command == "later") {
        // The sink is copied into the thread, so it outlives this call; the thread is joined in
        // TearDown().
        threads_.emplace_back([sink] { sink({.ok = true, .body = "\"from a worker\""}); });
      } else if (command == "hold") {
        // Kept without an answer, so the page's promise stays pending until a test calls held_.
        held_ = std::move(sink);
      } else {
        return false;
      }
      return true;
    };
  }

  MainThreadPort port_;  // the shell's, made on the main thread
  GtkWidget* window_ = nullptr;
  // Set by open() and cleared through the weak pointer, so null means that the view is gone.
  WebKitWebView* view_ = nullptr;
  // Counts finished loads since the last open(); a test compares it with an earlier value to wait
  // for a further load.
  int loads_finished_ = 0;
  std::vector<std::string> started_;
  std::vector<std::string> committed_;
  struct Failure {
    std::string uri;
    bool by_policy;
  };
  std::vector<Failure> failed_;
  std::vector<std::string> opened_;
  std::vector<std::thread> threads_;
  commands::AnswerSink held_;
};

// Key order inside the answers is not the bridge's to keep; compare values.
void expect_same_json(const std::string& actual, const std::string& expected) {
  // Parsing the actual text without exceptions turns a non-JSON answer, such as "error: ..." from
  // run(), into a discarded value that equals nothing, so the test fails and prints the text.
  EXPECT_EQ(nlohmann::json::parse(actual, nullptr, false), nlohmann::json::parse(expected))
      << actual;
}

// Sends one call as the page's client module does.
constexpr const char* kCall =
    "const call = async (message) => {\n"
    "  const r = await fetch('/bridge', {method: 'POST', body: JSON.stringify(message)});\n"
    "  return JSON.parse(await r.text());\n"
    "};\n"
    "const post = async (body) =>\n"
    "    JSON.parse(await (await fetch('/bridge', {method: 'POST', body})).text());\n";

TEST_F(WebViewTest, BridgeAnswersEveryKindOfCall) {
  open(fake_commands());
  const std::string answers = run(std::string(kCall) + R"js(
    return [
      await call({cmd: "echo", args: {x: 1, text: "\u4e1c\u4eac"}}),
      await call({cmd: "echo"}),
      await call({cmd: "fails", args: {}}),
      await call({cmd: "later", args: {}}),
      await call({cmd: "no_such_command", args: {}}),
      await call({cmd: "plugin:window|close", args: {label: "tip"}}),
      await call({cmd: "plugin:shell|execute", args: {program: "binaries/xray-core"}}),
      await call({cmd: "plugin:opener|open_url", args: {url: "https://vantrel.example/"}}),
      await call({cmd: "plugin:opener|open_url", args: {url: "file:///etc/passwd"}}),
      await call("node_list"),
      await call({cmd: 7}),
      await post("{\"cmd\": \"echo\""),
      await post(""),
      await fetch("/bridge").then(() => "served", () => "refused"),
    ];)js");
  expect_same_json(
      answers,
      "["
      R"({"ok":true,"value":{"args":{"x":1,"text":"\u4e1c\u4eac"},"label":"main"}},)"
      R"({"ok":true,"value":{"args":{},"label":"main"}},)"
      R"({"ok":false,"error":"no such node"},)"
      R"({"ok":true,"value":"from a worker"},)"
      R"({"ok":false,"error":"Command no_such_command not found"},)"
      R"({"ok":false,"error":"Command plugin:window|close not allowed by ACL"},)"
      R"({"ok":false,"error":"Command plugin:shell|execute not allowed by ACL"},)"
      R"({"ok":true,"value":null},)"
      R"({"ok":false,"error":"Not allowed to open url file:///etc/passwd"},)"
      R"({"ok":false,"error":"invalid bridge message: expected {cmd: string, args: object}"},)"
      R"({"ok":false,"error":"invalid bridge message: expected {cmd: string, args: object}"},)"
      R"({"ok":false,"error":"invalid bridge message: expected {cmd: string, args: object}"},)"
      R"({"ok":false,"error":"invalid bridge message: expected {cmd: string, args: object}"},)"
      R"("refused")"
      "]");
  EXPECT_EQ(opened_, std::vector<std::string>{"https://vantrel.example/"});
}

TEST_F(WebViewTest, DrivesTheRealDispatcher) {
  Runtime runtime(std::make_shared<SystemClock>());
  std::vector<commands::CommandRow> table = commands::app_command_rows();
  table.push_back({"task_echo", commands::Runs::kTask, [](commands::Call& call) {
                     call.responder.ok(std::string("\"") + call.window_label + "\"");
                   }});
  commands::Dispatcher dispatcher(commands::CommandServices{.runtime = &runtime}, table);
  open([&](std::string_view command, std::string_view payload, std::string_view label,
           commands::AnswerSink sink) {
    return dispatcher.invoke(command, payload, label, std::move(sink));
  });
  const std::string answers = run(std::string(kCall) + R"js(
    return [
      await call({cmd: "app_version"}),
      await call({cmd: "task_echo", args: {}}),
      await call({cmd: "node_list_typo", args: {}}),
      await call({cmd: "node_list\u0000x", args: {}}),
      await call({cmd: "app_version\u0000", args: {}}),
    ];)js");
  // A name is matched whole: one that holds a NUL is no command, and the
  // answer names it as it was sent.
  expect_same_json(answers, std::string("[") + R"({"ok":true,"value":")" +
                                std::string(kAppVersion) + R"("},{"ok":true,"value":"main"},)" +
                                R"({"ok":false,"error":"Command node_list_typo not found"},)" +
                                R"({"ok":false,"error":"Command node_list\u0000x not found"},)" +
                                R"({"ok":false,"error":"Command app_version\u0000 not found"}])");
  close_window();
  runtime.join();
}

TEST_F(WebViewTest, ThePageIsASecureContextWithItsOwnStorage) {
  open(fake_commands(), "tip=1");
  // The inspector follows the build type (off in release builds).
  EXPECT_EQ(static_cast<bool>(
                webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_))),
            kDeveloperToolsByDefault);
  // The query given to open() ends up in the page's address. crypto.randomUUID exists in secure
  // contexts only, and the computed background shows that the page's style was applied.
  EXPECT_EQ(
      run(R"js(
    localStorage.setItem("vantrel.check", "1");
    return [location.href, isSecureContext, localStorage.getItem("vantrel.check"),
            /^[0-9a-f-]{36}$/.test(crypto.randomUUID()),
            getComputedStyle(document.body).backgroundColor,
            document.characterSet];)js"),
      R"x(["vantrel://localhost/index.html?tip=1",true,"1",true,"rgb(245, 246, 244)","UTF-8"])x");
  // The entry page's own policy forbids connections; the served page has no
  // other policy (no header) that could loosen or tighten it.
  EXPECT_EQ(run(R"js(
    try { await fetch("/index.html"); return "fetched"; } catch (e) { return "refused"; })js"),
            "\"refused\"");
}

// Sees every policy question the view is asked, before any handler answers it.
gboolean record_decision(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
  // A hook receives the signal's arguments with the emitting view first: 0 is the view, 1 the
  // decision and 2 its type.
  const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]));
  // A response decision is an object of another class, so it must be passed over before the cast
  // below.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // TRUE keeps the hook installed; FALSE would remove it after this emission.
    return TRUE;
  }
  auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(decision);
  static_cast<std::vector<std::string>*>(data)->push_back(
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return TRUE;
}

TEST_F(WebViewTest, NavigationAndNewWindowsStayOnOurOrigin) {
  open(fake_commands());
  std::vector<std::string> decided;
  const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  // The hook belongs to the signal and not to one view, and it writes into a local vector, so it
  // is removed below before the test ends.
  const gulong hook = g_signal_add_emission_hook(signal, 0, record_decision, &decided, nullptr);

  // Loads asked of the view itself reach its policy, which refuses them.
  const std::vector<std::string> foreign = {"data:text/html,<p>elsewhere</p>",
                                            "http://127.0.0.1:1/", "file:///etc/hostname"};
  for (const auto& uri : foreign) webkit_web_view_load_uri(view_, uri.c_str());
  // The policy is asked from the main loop, so the three loads are requested first and their
  // decisions awaited together.
  EXPECT_TRUE(spin_until([&] { return decided.size() >= foreign.size(); }, 30s))
      << ::testing::PrintToString(decided);
  EXPECT_EQ(decided, foreign);
  // The page's own attempts go nowhere either (a pop-up, a link elsewhere).
  run(R"js(
    window.open("https://vantrel.example/", "_blank");
    location.href = "http://127.0.0.1:1/";
    return 0;)js");
  // A navigation on our origin still goes through.
  const int before = loads_finished_;
  // The new query makes this a real load and not a jump within the page, so loads_finished_ goes
  // up.
  run("location.href = '/index.html?again=1'; return 0;");
  ASSERT_TRUE(spin_until([&] { return loads_finished_ > before; }));
  g_signal_remove_emission_hook(signal, hook);

  EXPECT_STREQ(webkit_web_view_get_uri(view_), "vantrel://localhost/index.html?again=1");
  // Both lists also hold the first load. A refused address must appear in neither: it may not even
  // start.
  for (const auto* list : {&started_, &committed_}) {
    for (const auto& uri : *list) {
      SCOPED_TRACE(uri);
      EXPECT_TRUE(uri.starts_with("vantrel://localhost/"));
    }
  }
  // The pop-up's https address was not handed to the opener either; that takes an explicit bridge
  // call.
  EXPECT_TRUE(opened_.empty());
}

TEST_F(WebViewTest, AnAnswerForADestroyedViewIsDropped) {
  open(fake_commands());
  // The call is not awaited, so the script returns while its answer is still outstanding.
  run(std::string(kCall) + R"js(call({cmd: "hold", args: {}}); return 0;)js");
  ASSERT_TRUE(spin_until([&] { return static_cast<bool>(held_); }));
  close_window();
  // Destroying the window is not enough: the answer has to come when the view object itself is
  // gone, which the weak pointer shows.
  ASSERT_TRUE(spin_until([&] { return view_ == nullptr; })) << "the view was not finalised";
  // The sink is called from another thread, as a worker's late answer would be.
  std::thread worker([answer = std::move(held_)] { answer({.ok = true, .body = "1"}); });
  // After the join, whatever the answer queued for the main loop is there, and the loop below runs
  // it; using the destroyed view would show up at that point.
  worker.join();
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// The final exit waits for a connect still in progress; a task that
// answers meanwhile (a latency test of every node, a subscription update)
// finds the main loop ended. Its answer is dropped: nothing of WebKit runs
// on its thread, and the page never gets it.
TEST_F(WebViewTest, AnAnswerDuringTheFinalExitsWaitIsDropped) {
  open(fake_commands());
  run(std::string(kCall) + R"js(
    window.lateAnswer = "none";
    call({cmd: "hold", args: {}}).then((value) => { window.lateAnswer = value; });
    return 0;)js");
  ASSERT_TRUE(spin_until([&] { return static_cast<bool>(held_); }));

  char pattern[] = "/tmp/vantrel-exit-XXXXXX";
  AppState state;
  state.data_dir = ::mkdtemp(pattern);
  std::promise<void> connecting;
  std::thread connect([&, answer = std::move(held_)] {
    std::lock_guard lock(state.connect_mutex);
    connecting.set_value();
    // Until the final exit has told the connect to stop and waits for it.
    while (true) {
      {
        auto conn = state.conn.lock();
        if (state.stop_requests != 0) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    answer({.ok = true, .body = "\"too late\""});
  });
  connecting.get_future().wait();
  port_.close();  // as run_loop does when the loop has ended
  auto held = final_exit(state, 120s);
  EXPECT_TRUE(held.owns_lock());
  connect.join();

  // The loop runs again here only for the test's own look at the page.
  spin_until([] { return false; }, 1s);
  EXPECT_EQ(run("return window.lateAnswer;"), "\"none\"");
  std::filesystem::remove_all(state.data_dir);
}

TEST_F(WebViewTest, AClosedViewLeavesNoWebKitProcessBehind) {
  open(fake_commands());
  // Shows that the count sees the helpers at all; without it the zero below could mean a broken
  // search.
  EXPECT_GE(webkit_children(), 1);
  close_window();
  // The helpers exit on their own time after the view is gone, so the count is polled.
  EXPECT_TRUE(spin_until([] { return webkit_children() == 0; }))
      << webkit_children() << " WebKit processes are still running";
}

// A call still running when its view closes (a lookup of many addresses
// runs for hours) must not keep what WebKit holds for the page's side of the
// call: the reply keeps the view's connection to its web process, whose
// receiving thread ("ReceiveQueue") would stay for every window closed. The
// call is told that its caller is gone.
TEST_F(WebViewTest, AClosedViewLetsGoOfTheCallsStillRunning) {
  const std::string queue = "ReceiveQueue";
  const auto before = threads_named(queue);
  open(fake_commands());
  auto opened = threads_named(queue);
  std::erase_if(opened, [&](const std::string& id) { return before.contains(id); });
  ASSERT_FALSE(opened.empty()) << "WebKit names its connection threads differently now";
  run("fetch('/bridge', {method: 'POST', body: '{\"cmd\":\"hold\"}'}); return 0;");
  ASSERT_TRUE(spin_until([&] { return static_cast<bool>(held_); }));
  EXPECT_TRUE(held_.caller_waiting());
  close_window();
  // The call learns that nobody waits for it, so long work can stop.
  EXPECT_FALSE(held_.caller_waiting());
  const auto left = [&] {
    const auto now = threads_named(queue);
    return std::count_if(opened.begin(), opened.end(),
                         [&](const std::string& id) { return now.contains(id); });
  };
  EXPECT_TRUE(spin_until([&] { return left() == 0; }))
      << left() << " connection threads of the closed view are still running";
  held_({.ok = true, .body = "\"late\""});  // the answer that comes after: dropped
}

TEST_F(WebViewTest, APersistentProfileKeepsLocalStorageForTheNextView) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
  char pattern[] = "/tmp/vantrel-web-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string write = "localStorage.setItem('vantrel.logHeight', '222'); return 0;";
  const std::string read = "return localStorage.getItem('vantrel.logHeight');";

  open(fake_commands(), "", dir);
  run(write);
  close_window();
  // Waiting for the first view's processes to end makes the second view read the value from the
  // folder and not from a process still running.
  ASSERT_TRUE(spin_until([] { return webkit_children() == 0; }));
  open(fake_commands(), "", dir);
  EXPECT_EQ(run(read), "\"222\"");
  close_window();

  // Without a folder the profile is ephemeral.
  open(fake_commands());
  run(write);
  close_window();
  ASSERT_TRUE(spin_until([] { return webkit_children() == 0; }));
  open(fake_commands());
  // localStorage gives null for a missing key: the value written by the previous view without a
  // folder is gone.
  EXPECT_EQ(run(read), "null");
  std::filesystem::remove_all(dir);
}

// The node rows in the real view, whose fonts are the desktop's: at the default
// and at the minimum window size every row button is whole inside its cell
// and the window, nothing scrolls sideways, and names, addresses and chain
// badges stay readable.
TEST_F(WebViewTest, NodeRowsFitTheDefaultAndTheMinimumWindow) {
  using nlohmann::json;
  auto node = [](std::string id, std::string name, std::string protocol, std::string address,
                 int port) {
    return json{{"id", id},           {"name", name},  {"protocol", protocol},
                {"address", address}, {"port", port},  {"network", "tcp"},
                {"tls", true},        {"reality", false}, {"alpn", json::array()},
                {"latency_ms", 180},  {"sub_id", nullptr}, {"via", nullptr}};
  };
  json nodes = json::array();
  nodes.push_back(node("n1", "香港 HK-01", "socks5", "hk1.example.com", 1080));
  nodes.push_back(node("n2", "东京 JP-02", "vless", "198.51.100.20", 8443));
  nodes[1]["via"] = "n1";
  nodes[1]["network"] = "ws";
  nodes.push_back(node("n3", "香港九龙尖沙咀站", "shadowsocks", "edge-01.hk.example.org", 65535));
  nodes[2]["sub_id"] = "s1";
  nodes[2]["latency_ms"] = 1260;
  nodes.push_back(node("n4", "新加坡 SG-03", "trojan", "sg.example.net", 443));
  nodes[3]["reality"] = true;
  const std::string answers_nodes = nodes.dump();
  auto invoke = [&](std::string_view command, std::string_view, std::string_view,
                    commands::AnswerSink sink) {
    std::string body;
    if (command == "node_list") {
      body = answers_nodes;
    } else if (command == "sub_list") {
      body = R"([{"id":"s1","url":"https://sub.example.com/a","name":"机场A","last_update":0,)"
             R"("node_ids":["n3"]}])";
    } else if (command == "settings_get") {
      body = R"({"socks_port":10818,"http_port":10819,"bypass_mainland":true,"autostart":false,)"
             R"("lang":"zh-CN"})";
    } else if (command == "conn_status") {
      body = R"({"state":"Running","node_id":"n4","node_name":"新加坡 SG-03","socks_port":10818,)"
             R"("http_port":10819,"uptime_secs":1,"error":null})";
    } else if (command == "log_recent") {
      body = "[]";
    } else if (command == "geo_resolve") {
      body = R"([{"address":"198.51.100.20","country":"日本","city":"东京","code":"JP",)"
             R"("label":"日本 · 东京"}])";
    } else {
      return false;
    }
    sink({.ok = true, .body = body});
    return true;
  };
  open(invoke);
  struct Size {
    int width;
    int height;
  };
  for (const Size size : {Size{900, 680}, Size{720, 520}}) {
    SCOPED_TRACE(size.width);
    gtk_window_resize(GTK_WINDOW(window_), size.width, size.height);
    ASSERT_TRUE(spin_until([&] {
      return run("return innerWidth") == std::to_string(size.width) &&
             run("return document.querySelectorAll('.badge-geo').length === 1 && "
                 "!document.getElementById('boot-splash')") == "true";
    })) << run("return [innerWidth, document.body.innerText]");
    const json m = json::parse(run(R"js(
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const main = document.querySelector('.app-main');
      const out = { overflow: Math.max(main.scrollWidth - main.clientWidth,
                                       document.scrollingElement.scrollWidth - innerWidth),
                    right: main.getBoundingClientRect().left + main.clientWidth,
                    buttons: [], rows: {} };
      for (const tr of document.querySelectorAll('tbody tr.node-row')) {
        const cell = tr.querySelector('td.actions').getBoundingClientRect();
        for (const b of tr.querySelectorAll('td.actions button')) {
          if (!b.getClientRects().length) continue;
          const r = b.getBoundingClientRect();
          out.buttons.push({ text: b.textContent, inCell: r.left >= cell.left - 0.5 && r.right <= cell.right + 0.5,
                             right: r.right, clipped: b.scrollWidth > b.clientWidth });
        }
        const name = tr.querySelector('.node-name');
        const addr = tr.querySelector('.addr');
        const via = tr.querySelector('.badge-via');
        out.rows[name.textContent] = { name: name.scrollWidth <= name.clientWidth,
          addr: addr.scrollWidth <= addr.clientWidth ? 1000 : addr.clientWidth,
          via: via && via.getClientRects().length ? via.clientWidth : 0 };
      }
      return out;)js"));
    EXPECT_LE(m["overflow"].get<double>(), 0.0);
    ASSERT_EQ(m["buttons"].size(), 15u) << m.dump();
    for (const auto& b : m["buttons"]) {
      EXPECT_TRUE(b["inCell"].get<bool>()) << b.dump();
      EXPECT_LE(b["right"].get<double>(), m["right"].get<double>()) << b.dump();
      EXPECT_FALSE(b["clipped"].get<bool>()) << b.dump();
    }
    // Readable: whole, or at least a dozen characters (nine beside a geo label).
    EXPECT_GE(m["rows"]["东京 JP-02"]["addr"].get<double>(), 64) << m.dump();
    EXPECT_GE(m["rows"]["香港九龙尖沙咀站"]["addr"].get<double>(), 96) << m.dump();
    EXPECT_GE(m["rows"]["东京 JP-02"]["via"].get<double>(), 45) << m.dump();
    if (size.width >= 900) {
      EXPECT_TRUE(m["rows"]["香港九龙尖沙咀站"]["name"].get<bool>()) << m.dump();
    }
  }
}

// The main window as the shell builds it, with the real front-end: hidden
// while its web process starts and its page loads, shown once the page
// reports its splash laid out, and the view mounted only once the page is on
// screen. A report that never reaches the shell still gets the window shown.
TEST_F(WebViewTest, TheMainWindowIsShownOnlyOnceItsPageHasLaidOutItsSplash) {
  struct Case {
    const char* what;
    bool forwarded;
  };
  for (const Case c : {Case{"the page reports", true}, Case{"the report is lost", false}}) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<DesktopShell> shell;
    int reports = 0;
    bool mapped_before_report = false;
    auto invoke = [&](std::string_view command, std::string_view, std::string_view,
                      commands::AnswerSink sink) {
      if (command == "main_ready") {
        ++reports;
        if (c.forwarded) shell->main_ready();
      } else if (command != "node_list" && command != "sub_list" && command != "log_recent") {
        return false;
      }
      sink({.ok = true, .body = command == "main_ready" ? "null" : "[]"});
      return true;
    };
    shell = std::make_unique<DesktopShell>(ShellConfig{
        .windows = {WindowSpec{.width = 900, .height = 680}},
        .content = [&](const ContentRequest& request) -> Result<GtkWidget*> {
          WebViewSetup setup;
          setup.port = &shell->port();
          setup.window_label = std::string(request.window_label);
          setup.page = std::string(request.page);
          GtkWidget* view = create_web_view(invoke, setup);
          view_ = WEBKIT_WEB_VIEW(view);
          g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
          return view;
        },
        // Without a report the window waits this long; with one, it never
        // comes into play.
        .main_show_after_ms = c.forwarded ? 3'600'000u : 500u,
    });
    shell->create_configured_windows();
    GtkWidget* main = GTK_WIDGET(shell->main_window());
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(spin_until([&] {
      mapped_before_report = mapped_before_report || (reports == 0 && gtk_widget_get_mapped(main));
      return gtk_widget_get_mapped(main) && (reports > 0 || !c.forwarded);
    })) << "reports: " << reports;
    if (c.forwarded) {
      EXPECT_FALSE(mapped_before_report) << "shown before its page had laid out its splash";
      EXPECT_EQ(reports, 1);
    }
    // On screen, the page mounts its view under the splash; its splash was
    // laid out at the window's size.
    EXPECT_TRUE(spin_until([&] {
      return run("return document.visibilityState === 'visible' && "
                 "document.querySelector('#app > *') !== null") == "true";
    }));
    EXPECT_EQ(run("return innerWidth"), "900");
    shell.reset();
    ASSERT_TRUE(spin_until([] { return webkit_children() == 0; }));
  }
}

TEST_F(WebViewTest, PagesArePaintedWithoutTheGlCompositor) {
  open(fake_commands());
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view_)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

TEST_F(WebViewTest, ThePageDrawsItsOwnScrollbars) {
  open(fake_commands());
  // The web view's overlay scrollbars take no room; the page's own take 10 px.
  EXPECT_EQ(run(R"js(
    const box = document.createElement("div");
    box.style.cssText = "position: fixed; width: 100px; height: 100px; overflow: scroll";
    box.append(Object.assign(document.createElement("div"), {style: "height: 400px"}));
    document.body.append(box);
    return box.offsetWidth - box.clientWidth;)js"),
            "10");
}

TEST_F(WebViewTest, SavesAScreenshotOfThePage) {
  open(fake_commands());
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Shot*>(data);
        // No error is asked for; a failed snapshot gives a null surface, which the assertion below
        // catches.
        out->surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        out->done = true;
      },
      &shot);
  ASSERT_TRUE(spin_until([&] { return shot.done; }));
  ASSERT_NE(shot.surface, nullptr);
  const auto dir = std::filesystem::path(VANTREL_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  const auto file = dir / "web_view_placeholder.png";
  EXPECT_EQ(cairo_surface_write_to_png(shot.surface, file.c_str()), CAIRO_STATUS_SUCCESS);
  // The window asks for a width of 900; the lower bound leaves room for a somewhat smaller view.
  EXPECT_GE(cairo_image_surface_get_width(shot.surface), 800);
  cairo_surface_destroy(shot.surface);
}

}  // namespace
}  // namespace vantrel::shell
