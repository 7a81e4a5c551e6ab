#include "commands/dispatcher.hpp"

#include <exception>
#include <string>
#include <utility>

#include "json/strict_reader.hpp"
#include "runtime/runtime.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::commands {
namespace {

// Reads the payload text with the strict reader's limits. Its failure is kept
// in the call, so each argument read answers it as that argument's error.
void read_payload(Call& call, std::string_view text, bool too_large) {
  if (too_large || text.size() > kMaxPayloadBytes) {
    call.payload = fail(format_text(texts::kPayloadTooLarge, kMaxPayloadBytes >> 20));
    return;
  }
  auto document = json::parse_strict(text);
  if (!document) {
    call.payload = fail(format_text(texts::kPayloadUnreadable, document.error().message));
    return;
  }
  if (!document->value.is_object()) {
    call.payload = fail(std::string(texts::kPayloadNotObject));
    return;
  }
  call.payload = std::move(document->value);
  call.payload_duplicates = std::move(document->repeated_keys);
}

// Reads the payload and runs the body; an exception in either becomes the
// call's error answer.
void run_call(CommandBody body, Call& call, std::string_view payload_json, bool too_large) {
  try {
    read_payload(call, payload_json, too_large);
    body(call);
  } catch (const std::exception& ex) {
    call.responder.error(format_text(texts::kCommandFailed, ex.what()));
  } catch (...) {
    call.responder.error(format_text(texts::kCommandFailed, "unknown exception"));
  }
}

}  // namespace

Dispatcher::Dispatcher(CommandServices services, std::vector<CommandRow> table)
    : services_(std::make_shared<const CommandServices>(services)), table_(std::move(table)) {}

void Dispatcher::register_state(std::shared_ptr<AppState> state) { state_ = std::move(state); }

bool Dispatcher::invoke(std::string_view command, std::string_view payload_json,
                        std::string_view window_label, AnswerSink sink) {
  const CommandRow* row = nullptr;
  for (const CommandRow& candidate : table_) {
    if (candidate.name == command) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) return false;

  Call call;
  call.command = std::string(command);
  call.window_label = std::string(window_label);
  call.state = state_;
  call.services = services_.get();
  call.responder = Responder(std::move(sink));

  if (row->runs == Runs::kMainThread) {
    run_call(row->body, call, payload_json, false);
    return true;
  }

  if (services_->runtime == nullptr) {
    call.responder.error(format_text(texts::kServiceMissing, "runtime"));
    return true;
  }
  // std::function needs a copyable callable; the call itself is move-only.
  auto shared_call = std::make_shared<Call>(std::move(call));
  // An oversized text is not copied into the task; its error is known already.
  const bool too_large = payload_json.size() > kMaxPayloadBytes;
  auto task = [services = services_, shared_call, body = row->body, too_large,
               text = too_large ? std::string() : std::string(payload_json)] {
    run_call(body, *shared_call, text, too_large);
  };
  try {
    if (row->runs == Runs::kBlocking) {
      services_->runtime->post_blocking(std::move(task));
    } else {
      services_->runtime->spawn(std::move(task));
    }
  } catch (const std::exception& ex) {
    shared_call->responder.error(format_text(texts::kCommandFailed, ex.what()));
  }
  return true;
}

}  // namespace vantrel::commands
