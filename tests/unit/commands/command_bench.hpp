#pragma once
// A command test bench: the real command table behind a dispatcher, over an
// AppState in a temporary data folder with the memory proxy store, the memory
// start entry and a runtime on a manual clock.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "platform/autostart/memory_autostart.hpp"
#include "platform/clipboard/memory_clipboard.hpp"
#include "platform/system_proxy/memory_system_proxy.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/engine_harness.hpp"
#include "unit/commands/answer_collector.hpp"

namespace vantrel::test {

class CommandBench : public ::testing::Test {
 protected:
  CommandBench() {
    state_->data_dir = tmp_.path() / "data";
    state_->system_proxy = proxy_;
    dispatcher_.register_state(state_);
  }
  ~CommandBench() override { runtime_.join(); }

  // One call through the dispatcher, waited for.
  commands::Answer call(std::string_view command, std::string_view payload = "{}") {
    return test::call(dispatcher_, command, payload);
  }
  // The ok body, or a test failure with the error text.
  std::string ok(std::string_view command, std::string_view payload = "{}") {
    auto answer = call(command, payload);
    EXPECT_TRUE(answer.ok) << command << " " << payload << ": " << answer.body;
    return answer.body;
  }
  // The error text, or a test failure with the ok body.
  std::string error(std::string_view command, std::string_view payload = "{}") {
    auto answer = call(command, payload);
    EXPECT_FALSE(answer.ok) << command << " " << payload << ": " << answer.body;
    return answer.body;
  }
  // Makes every store write fail: the data folder sits below a file.
  void break_data_dir() {
    std::ofstream(tmp_.path() / "blocker") << "";
    state_->data_dir = tmp_.path() / "blocker" / "data";
  }

  TempDir tmp_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  Runtime runtime_{clock_, Runtime::Options{.workers = 2, .blocking_threads = 4}};
  std::shared_ptr<MemoryProxyStore> proxy_ = std::make_shared<MemoryProxyStore>();
  std::filesystem::path exe_path_ = "/opt/Vantrel/vantrel";
  MemoryAutostartEntry autostart_{[this] { return Result<std::filesystem::path>(exe_path_); }};
  MemoryClipboard clipboard_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  commands::Dispatcher dispatcher_{
      commands::CommandServices{
          .runtime = &runtime_, .clipboard = &clipboard_, .autostart = &autostart_},
      commands::command_table()};
};

}  // namespace vantrel::test
