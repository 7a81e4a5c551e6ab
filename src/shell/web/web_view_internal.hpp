#pragma once
// The web view over any command invoker: create_app_web_view passes the
// dispatcher's; tests pass a small table of their own.

#include <gtk/gtk.h>

#include "shell/web/bridge.hpp"
#include "shell/web/web_view.hpp"

namespace vantrel::shell {

GtkWidget* create_web_view(CommandInvoker invoke, const WebViewSetup& setup);

}  // namespace vantrel::shell
