// Kept apart from web_view.cpp so that code using create_web_view with an
// invoker of its own does not need the dispatcher.
#include "commands/dispatcher.hpp"
#include "shell/web/web_view.hpp"
#include "shell/web/web_view_internal.hpp"

namespace vantrel::shell {

GtkWidget* create_app_web_view(commands::Dispatcher& dispatcher, const WebViewSetup& setup) {
  return create_web_view(
      [&dispatcher](std::string_view command, std::string_view payload,
                    std::string_view window_label, commands::AnswerSink sink) {
        return dispatcher.invoke(command, payload, window_label, std::move(sink));
      },
      setup);
}

}  // namespace vantrel::shell
