#pragma once
// The tray icon's connected/disconnected picture, as the connection code
// switches it. The shell provides the real switch; the connection code
// ignores its errors.

#include "util/result.hpp"

namespace vantrel {

class TrayIconSwitch {
 public:
  virtual ~TrayIconSwitch() = default;
  // May be called from any thread.
  virtual Result<void> set_connected(bool connected) = 0;
};

}  // namespace vantrel
