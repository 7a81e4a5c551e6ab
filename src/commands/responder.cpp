#include "commands/responder.hpp"

#include <utility>

#include "texts.hpp"

namespace vantrel::commands {

Responder::Responder(AnswerSink sink) : sink_(std::move(sink)) {}

Responder::Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, {})) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call this one held must still get its answer.
    if (sink_) error(std::string(texts::kCommandNoAnswer));
    sink_ = std::exchange(other.sink_, {});
  }
  return *this;
}

Responder::~Responder() {
  if (!sink_) return;
  try {
    error(std::string(texts::kCommandNoAnswer));
  } catch (...) {
    // A sink that throws must not end the program from a destructor.
  }
}

void Responder::ok(std::string json_text) {
  if (!sink_) return;
  AnswerSink sink = std::exchange(sink_, {});
  sink(Answer{true, std::move(json_text)});
}

void Responder::error(std::string text) {
  if (!sink_) return;
  AnswerSink sink = std::exchange(sink_, {});
  sink(Answer{false, std::move(text)});
}

bool Responder::answered() const { return !sink_; }

bool Responder::caller_waiting() const { return sink_ && sink_.caller_waiting(); }

}  // namespace vantrel::commands
