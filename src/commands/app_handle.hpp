#pragma once
// What command bodies may ask of the running desktop application (the
// windows and the tray): the "app handle" of the command table. The desktop
// shell implements it; tests use a recording fake.
//
// Every method may be called from any thread; the implementation runs the
// window work on the GTK main loop.

#include <atomic>

#include "util/result.hpp"

namespace vantrel::commands {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Switches the tray icon to the connected or disconnected picture and
  // waits until it is done.
  virtual Result<void> update_tray_icon(bool connected) = 0;
  // The tip window asks for the main window: close the tip, show the main one.
  virtual void tray_tip_open_main() = 0;
  // The tip page has rendered: show the tip window and start its timer.
  virtual void tip_ready() = 0;
  // The main window's page has laid out its first view: show the main
  // window, built hidden, if it is not shown yet.
  virtual void main_ready() = 0;
  // The process's one quit flag: the run loop lets an exit through only
  // while it is set. The tray's quit item and the end signals set it; the
  // update hand-over sets it (sequentially consistent) before request_exit.
  virtual std::atomic<bool>& quit_flag() = 0;
  // Asks the run loop to end as the tray's quit item does (engine ended,
  // proxy given back, exit code 0). Refused unless quit_flag() is set.
  virtual void request_exit() = 0;
};

}  // namespace vantrel::commands
