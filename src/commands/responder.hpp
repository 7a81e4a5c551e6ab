#pragma once
// The one answer of one command call.
//
// A host (the desktop bridge, the browser-test host, tests) hands the
// dispatcher an AnswerSink with each call. The dispatcher wraps it in a
// Responder, which a body moves along with the call (into a task when the
// command runs on the runtime). The Responder answers at most once; if it is
// destroyed without an answer (a body that returned early, an exception in a
// task) it answers an error itself, so no call is ever left unanswered.

#include <concepts>
#include <functional>
#include <string>
#include <type_traits>

namespace vantrel::commands {

struct Answer {
  bool ok = false;
  // ok: the JSON text of the value, handed to the page unchanged.
  // error: the plain error text (not JSON-encoded); the host passes it on as
  // the rejection's text.
  std::string body;
};

// Where one call's answer goes. Called once, on the thread that answers: the
// main thread for synchronous commands, a runtime worker for tasks; the host
// posts it where it belongs. A host whose caller can go away before the
// answer (a page in a window that was closed) also says, from any thread,
// whether the caller still waits; long work asks between its steps.
class AnswerSink {
 public:
  using Deliver = std::function<void(Answer)>;
  using Waiting = std::function<bool()>;

  AnswerSink() = default;
  template <class F>
    requires(!std::same_as<std::decay_t<F>, AnswerSink> && std::invocable<F&, Answer>)
  AnswerSink(F deliver) : deliver_(std::move(deliver)) {}  // NOLINT: any callable is a sink
  AnswerSink(Deliver deliver, Waiting waiting)
      : deliver_(std::move(deliver)), waiting_(std::move(waiting)) {}

  void operator()(Answer answer) const { deliver_(std::move(answer)); }
  explicit operator bool() const { return static_cast<bool>(deliver_); }
  // True unless the host said its caller is gone.
  bool caller_waiting() const { return !waiting_ || waiting_(); }

 private:
  Deliver deliver_;
  Waiting waiting_;
};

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
  // False once answered or once the host said nobody waits for the answer.
  bool caller_waiting() const;

 private:
  AnswerSink sink_;
};

}  // namespace vantrel::commands
