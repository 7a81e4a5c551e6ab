#pragma once
// The shared answer forms of the command bodies: each turns a result into the
// one answer of the call (the value's compact JSON text, or the error text).
// A body answers through one of these, so the form of each record's answer
// is written once.

#include <string>
#include <string_view>
#include <vector>

#include "commands/responder.hpp"
#include "core/connection/conn_records.hpp"
#include "import/import_text.hpp"
#include "records/node.hpp"
#include "records/settings.hpp"
#include "util/result.hpp"

namespace vantrel::commands {

// A JSON string literal of the text.
std::string json_string(std::string_view text);

// The error text of a failed result, or the value's answer.
void respond_error(Responder& responder, const Error& error);
void respond_bool(Responder& responder, bool value);
void respond_null(Responder& responder);

// The compact JSON object of the node.
void respond_node(Responder& responder, const Result<Node>& node);
// A JSON array of strings in list order.
void respond_string_list(Responder& responder, const Result<std::vector<std::string>>& texts);
// The compact JSON object of the settings.
void respond_settings(Responder& responder, const Result<Settings>& settings);
// The compact JSON object of the connection status.
void respond_conn_status(Responder& responder, const Result<ConnStatus>& status);
// The compact JSON object {count, skipped, names, source}.
void respond_import_result(Responder& responder, const Result<ImportResult>& result);

}  // namespace vantrel::commands
