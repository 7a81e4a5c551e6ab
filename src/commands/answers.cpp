/*
 * Turns command results into the single answer text that goes to the Responder. Each function
 * taking a Result first hands a failure to respond_error and returns, so exactly one of `ok` and
 * `error` is called. Values reach `ok` already written as JSON, while an error passes its plain
 * message.
 */
#include "commands/answers.hpp"

#include "json/text_writer.hpp"
#include "json/writer.hpp"

namespace vantrel::commands {

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  json::append_json_string(out, text);
  return out;
}

void respond_error(Responder& responder, const Error& error) { responder.error(error.message); }

void respond_bool(Responder& responder, bool value) { responder.ok(value ? "true" : "false"); }

void respond_null(Responder& responder) { responder.ok("null"); }

void respond_node(Responder& responder, const Result<Node>& node) {
  if (!node) return respond_error(responder, node.error());
  responder.ok(node_to_json(*node));
}

void respond_string_list(Responder& responder, const Result<std::vector<std::string>>& texts) {
  if (!texts) return respond_error(responder, texts.error());
  std::string out;
  // Two brackets, plus two quotes and a comma for each text: {"ab", "c"} reserves 2 + 5 + 4 = 11
  // for the 10 characters of ["ab","c"]. Escapes can need more, and the string then grows.
  std::size_t size = 2;
  for (const std::string& text : *texts) size += text.size() + 3;
  out.reserve(size);
  out.push_back('[');
  for (std::size_t i = 0; i < texts->size(); ++i) {
    if (i > 0) out.push_back(',');
    json::append_json_string(out, (*texts)[i]);
  }
  out.push_back(']');
  responder.ok(std::move(out));
}

void respond_settings(Responder& responder, const Result<Settings>& settings) {
  if (!settings) return respond_error(responder, settings.error());
  responder.ok(settings_to_json(*settings));
}

void respond_conn_status(Responder& responder, const Result<ConnStatus>& status) {
  if (!status) return respond_error(responder, status.error());
  responder.ok(serialize_conn_status(*status));
}

void respond_import_result(Responder& responder, const Result<ImportResult>& result) {
  if (!result) return respond_error(responder, result.error());
  responder.ok(json::dump_compact(import_result_to_value(*result)));
}

}  // namespace vantrel::commands
