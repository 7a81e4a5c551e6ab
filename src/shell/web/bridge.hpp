#pragma once
// The routing of one page call, free of WebKit: the reading of the call the
// page sends, the shell's gate for the built-in "plugin:" names, then the
// command dispatcher for everything else. web_view.cpp feeds it from the
// requests to the bridge address; tests drive it directly.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/responder.hpp"
#include "shell/web/web_view.hpp"

namespace vantrel::shell {

// The dispatcher's host-facing call (commands::Dispatcher::invoke): false
// for an unknown name (the sink is then not called).
using CommandInvoker =
    std::function<bool(std::string_view command, std::string_view payload_json,
                       std::string_view window_label, commands::AnswerSink sink)>;

// One call as the page sends it.
struct BridgeCall {
  std::string command;
  std::string payload_json;
};

// Reads the JSON text of {cmd, args}: `cmd` must be text (matched later byte
// for byte, NUL characters included); an absent or null `args` is "{}",
// anything else is passed on as its JSON text (the dispatcher refuses a
// non-object). Nothing for text that is not such an object.
std::optional<BridgeCall> read_bridge_call(std::string_view body);

class Bridge {
 public:
  // An empty opener means open_url_with_desktop.
  Bridge(CommandInvoker invoke, std::string window_label, UrlOpener opener);

  // Main thread. `answer` is called exactly once: before this returns for
  // the gate's answers, unknown names and synchronous commands; later, on a
  // runtime worker, for tasks.
  void call(std::string_view command, std::string_view payload_json,
            commands::AnswerSink answer) const;

  const std::string& window_label() const { return window_label_; }

 private:
  CommandInvoker invoke_;
  std::string window_label_;
  UrlOpener opener_;
};

}  // namespace vantrel::shell
