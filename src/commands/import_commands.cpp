// The import commands: pasted text, a QR image sent as base64, and the
// clipboard. All three run on the main thread (the GTK clipboard needs it,
// and image decoding is local work) and take the one import road.
#include "commands/answers.hpp"
#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "import/import_text.hpp"
#include "import/qr/qr_import.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::commands {
namespace {

void import_text(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  auto text = read_text(call, "text");
  if (!text) return respond_error(call.responder, text.error());
  respond_import_result(call.responder, node_import_text(**state, *text));
}

void import_qr(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  auto image = read_text(call, "imageBase64");
  if (!image) return respond_error(call.responder, image.error());
  respond_import_result(call.responder, node_import_qr(**state, *image));
}

void import_clipboard(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  Clipboard* clipboard = call.services != nullptr ? call.services->clipboard : nullptr;
  if (clipboard == nullptr) {
    return call.responder.error(format_text(texts::kServiceMissing, "clipboard"));
  }
  respond_import_result(call.responder, node_import_clipboard(**state, *clipboard));
}

}  // namespace

std::vector<CommandRow> import_command_rows() {
  return {
      {"node_import_text", Runs::kMainThread, &import_text},
      {"node_import_qr", Runs::kMainThread, &import_qr},
      {"node_import_clipboard", Runs::kMainThread, &import_clipboard},
  };
}

}  // namespace vantrel::commands
