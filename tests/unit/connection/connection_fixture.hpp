#pragma once
// A connection test bench: an AppState over a temporary data folder, the
// memory proxy store, a recording tray switch, a private copy of the fake
// engine as the sidecar (so that the leftover-engine cleanup of one test
// never reaches another test's engine), and a runtime.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "state/tray_switch.hpp"
#include "platform/system_proxy/memory_system_proxy.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

namespace vantrel::test_support {

class RecordingTray : public TrayIconSwitch {
 public:
  Result<void> set_connected(bool connected) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(connected);
    return {};
  }
  std::vector<bool> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> calls_;
};

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t unused_port();

// A socket listening on 127.0.0.1:`port` (or on ::1 with `ipv6`) until
// destroyed: a foreign program holding the port.
class PortHolder {
 public:
  explicit PortHolder(std::uint16_t port, bool ipv6 = false);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool holding() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

Node socks_node(std::string id, std::string name);

class ConnectionBench : public ::testing::Test {
 protected:
  explicit ConnectionBench(std::shared_ptr<Clock> clock = std::make_shared<SystemClock>());
  ~ConnectionBench() override;

  // Writes the fake engine's mode file.
  void set_engine_mode(const std::string& mode);
  int engine_starts() const;
  std::vector<std::string> log_lines() const { return state_->log_ring->all(); }
  bool logged(std::string_view line) const;
  std::size_t count_logged(std::string_view line) const;
  std::string engine_config() const;
  // Waits (real time) until `done` holds, at most 10 s.
  static bool eventually(const std::function<bool()>& done);

  std::filesystem::path root_;
  std::filesystem::path data_dir_;
  std::filesystem::path engine_dir_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<MemoryProxyStore> proxy_ = std::make_shared<MemoryProxyStore>();
  std::shared_ptr<RecordingTray> tray_ = std::make_shared<RecordingTray>();
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace vantrel::test_support
