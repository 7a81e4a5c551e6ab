#pragma once
// The program as a client of the desktop's session manager
// (org.gnome.SessionManager), so that a logout ends it while the display and
// the session bus still stand: the final exit can then write the user's
// proxy back on every settings backend.
//
// Registration is asynchronous: without a session manager on the bus
// nothing happens and start-up never waits for one. Once registered, a
// QueryEndSession is answered yes at once; EndSession and Stop both call
// `end`, and after an EndSession the session manager expects
// `confirm_end` once the program is ready to go.
//
// Main thread: built there, and its bus callbacks run in the default main
// context.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace vantrel::shell {

inline constexpr const char* kSessionManagerName = "org.gnome.SessionManager";

class SessionManagerClient {
 public:
  // Asks the session manager on `bus` to register the program under
  // `app_id`; `startup_id` is the id it gave the program at start
  // ($DESKTOP_AUTOSTART_ID), or empty. `end` asks for the program's end.
  static std::unique_ptr<SessionManagerClient> start(GDBusConnection* bus, std::string app_id,
                                                     std::string startup_id,
                                                     std::function<void()> end);
  ~SessionManagerClient();
  SessionManagerClient(const SessionManagerClient&) = delete;
  SessionManagerClient& operator=(const SessionManagerClient&) = delete;

  // After the final exit: tells a session manager that sent EndSession that
  // the program is done (EndSessionResponse); nothing otherwise. Waits for
  // its answer for a few seconds at most.
  void confirm_end();

  struct Parts;

 private:
  explicit SessionManagerClient(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace vantrel::shell
