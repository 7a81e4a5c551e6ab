#include "shell/runtime_check.hpp"

#include <gtk/gtk.h>

#include <string>

#include "shell/child_environment.hpp"
#include "texts.hpp"

namespace vantrel::shell {

// Null is tested first because g_utf8_validate needs a string; the length -1 means up to the
// terminator, so an empty string passes.
bool runtime_counts_as_missing(const char* simulate_value) {
  return simulate_value != nullptr && g_utf8_validate(simulate_value, -1, nullptr);
}

void warn_missing_runtime() {
  if (!gtk_init_check(nullptr, nullptr)) return;
  const std::string caption(texts::kNoWebviewCaption);
  const std::string text(texts::kNoWebviewText);
  // The text names the buttons by their Chinese words, so they carry them.
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(box), std::string(texts::kNoWebviewNo).c_str(), GTK_RESPONSE_NO,
                         std::string(texts::kNoWebviewYes).c_str(), GTK_RESPONSE_YES, nullptr);
  gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
  const int answer = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  if (answer == GTK_RESPONSE_YES) {
    const std::string url(kRuntimeDownloadUrl);
    GAppLaunchContext* context = new_user_launch_context();
    (void)g_app_info_launch_default_for_uri(url.c_str(), context, nullptr);
    g_object_unref(context);
  }
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace vantrel::shell
