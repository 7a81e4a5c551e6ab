#pragma once
// The one answer of one command call.
//
// A host (the desktop bridge, the browser-test host, tests) hands the
// dispatcher an AnswerSink with each call. The dispatcher wraps it in a
// Responder, which a body moves along with the call (into a task when the
// command runs on the runtime). The Responder answers at most once; if it is
// destroyed without an answer (a body that returned early, an exception in a
// task) it answers an error itself, so no call is ever left unanswered.

#include <functional>
#include <string>

namespace vantrel::commands {

struct Answer {
  bool ok = false;
  // ok: the JSON text of the value, handed to the page unchanged.
  // error: the plain error text (not JSON-encoded); the host passes it on as
  // the rejection's text.
  std::string body;
};

// Called once, on the thread that answers: the main thread for synchronous
// commands, a runtime worker for tasks. The host posts it where it belongs.
using AnswerSink = std::function<void(Answer)>;

class Responder {
 public:
  Responder() = default;
  explicit Responder(AnswerSink sink);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // Answers an error when nothing was answered yet.
  ~Responder();

  // Each answers once; a second answer is ignored.
  void ok(std::string json_text);
  void error(std::string text);
  bool answered() const;

 private:
  AnswerSink sink_;
};

}  // namespace vantrel::commands
