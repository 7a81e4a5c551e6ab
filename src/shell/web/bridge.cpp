#include "shell/web/bridge.hpp"

#include <utility>

#include "json/value.hpp"
#include "shell/web/gate.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::shell {

std::optional<BridgeCall> read_bridge_call(std::string_view body) {
  const json::Value message = json::Value::parse(body, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) return std::nullopt;
  BridgeCall call{.command = command->get<std::string>(), .payload_json = "{}"};
  if (const auto args = message.find("args"); args != message.end() && !args->is_null()) {
    call.payload_json = args->dump();
  }
  return call;
}

Bridge::Bridge(CommandInvoker invoke, std::string window_label, UrlOpener opener)
    : invoke_(std::move(invoke)),
      window_label_(std::move(window_label)),
      opener_(opener ? std::move(opener) : UrlOpener(open_url_with_desktop)) {}

void Bridge::call(std::string_view command, std::string_view payload_json,
                  commands::AnswerSink answer) const {
  if (is_builtin_command(command)) {
    if (command != kOpenUrlCommand) {
      answer({.ok = false, .body = format_text(texts::kCommandNotAllowed, command)});
      return;
    }
    // The address is checked before the opener sees it, and a refusal's text goes to the page
    // unchanged.
    const auto url = opener_url(payload_json);
    if (!url) {
      answer({.ok = false, .body = url.error().message});
      return;
    }
    if (const auto opened = opener_(*url); !opened) {
      answer({.ok = false, .body = opened.error().message});
      return;
    }
    // A successful body is JSON text, so "null" stands for a call without a result.
    answer({.ok = true, .body = "null"});
    return;
  }
  // The sink is only called when the name is known, so a copy stays here
  // for the not-found answer.
  if (!invoke_(command, payload_json, window_label_, answer)) {
    answer({.ok = false, .body = format_text(texts::kCommandNotFound, command)});
  }
}

}  // namespace vantrel::shell
