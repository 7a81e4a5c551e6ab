// The shell's command rows through the real dispatcher, with a recording
// application handle.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::commands {
namespace {

class RecordingApp : public AppHandle {
 public:
  Result<void> update_tray_icon(bool connected) override {
    switched.push_back(connected);
    if (failure) return fail(*failure);
    return {};
  }
  void tray_tip_open_main() override { ++opened; }
  void tip_ready() override { ++ready; }
  void main_ready() override { ++main_ready_calls; }
  std::atomic<bool>& quit_flag() override { return quitting; }
  void request_exit() override {}

  std::atomic<bool> quitting{false};

  std::vector<bool> switched;
  std::optional<std::string> failure;
  int opened = 0;
  int ready = 0;
  int main_ready_calls = 0;
};

// Invokes one command as the window "main" and returns its answer.
Answer call(Dispatcher& dispatcher, std::string_view name, std::string_view payload) {
  std::optional<Answer> answer;
  // The sink writes to a local through a reference, so it has to run before this function returns.
  EXPECT_TRUE(dispatcher.invoke(name, payload, "main", [&](Answer a) { answer = std::move(a); }));
  EXPECT_TRUE(answer.has_value()) << "synchronous commands answer at once";
  // The checks above do not stop the test, so a missing answer becomes a default one instead of a
  // read from an empty optional.
  return answer.value_or(Answer{});
}

TEST(ShellCommands, SwitchTheTrayAndForwardTheWindowsCalls) {
  RecordingApp app;
  Dispatcher dispatcher(CommandServices{.app = &app}, command_table());
  dispatcher.register_state(std::make_shared<AppState>());

  struct Case {
    std::string_view command;
    std::string_view payload;
    bool ok;
    std::string body;
  };
  const Case cases[] = {
      {"set_tray_connected", R"({"connected":true})", true, "null"},
      {"set_tray_connected", R"({"connected":false})", true, "null"},
      {"set_tray_connected", R"({"connected":"true"})", false,
       "invalid args `connected` for command `set_tray_connected`: invalid type: string \"true\", "
       "expected a boolean"},
      {"tip_ready", "{}", true, "null"},
      {"main_ready", "{}", true, "null"},
      {"tray_tip_open_main", "{}", true, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.payload));
    const Answer answer = call(dispatcher, c.command, c.payload);
    EXPECT_EQ(answer.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(answer.body, c.body);
    } else {
      EXPECT_EQ(answer.body.rfind("invalid args `connected` for command `set_tray_connected`", 0),
                0u)
          << answer.body;
    }
  }
  EXPECT_EQ(app.switched, (std::vector<bool>{true, false}));
  EXPECT_EQ(app.ready, 1);
  EXPECT_EQ(app.main_ready_calls, 1);
  EXPECT_EQ(app.opened, 1);
}

// The text the handle fails with must come out as the answer's body, with no prefix or wrapping.
TEST(ShellCommands, TheSwitchsErrorIsAnsweredUnchanged) {
  RecordingApp app;
  app.failure = std::string(texts::kTrayNotReady);
  Dispatcher dispatcher(CommandServices{.app = &app}, command_table());
  const Answer answer = call(dispatcher, "set_tray_connected", R"({"connected":true})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, texts::kTrayNotReady);
}

TEST(ShellCommands, WithoutTheApplicationHandleEachCommandAnswersAnError) {
  Dispatcher dispatcher(CommandServices{}, command_table());
  for (std::string_view command : {"set_tray_connected", "tip_ready", "main_ready", "tray_tip_open_main"}) {
    SCOPED_TRACE(std::string(command));
    const Answer answer = call(dispatcher, command, R"({"connected":true})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, format_text(texts::kServiceMissing, "app"));
  }
}

}  // namespace
}  // namespace vantrel::commands
