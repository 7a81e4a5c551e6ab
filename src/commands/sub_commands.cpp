// The subscription commands. sub_update runs on the blocking pool: it waits on the
// network (the bodies live with the subscriptions).
#include "commands/answers.hpp"
#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "core/sub/subscriptions.hpp"
#include "json/text_writer.hpp"
#include "state/app_state.hpp"

namespace vantrel::commands {
namespace {

// The array is put together by hand from each serialized subscription, with a comma before each
// element but the first: two subscriptions give `[a,b]` and an empty list gives `[]`.
void sub_list_body(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  const std::vector<Sub> subs = sub_list(**state);
  std::string out = "[";
  for (std::size_t i = 0; i < subs.size(); ++i) {
    if (i > 0) out.push_back(',');
    serialize_sub(subs[i], out);
  }
  out.push_back(']');
  call.responder.ok(std::move(out));
}

// Each step that can fail answers the error and returns at once, so the call is answered exactly
// once and nothing is added unless state, url and name could all be read. The name may be left
// out; the url may not.
void sub_add_body(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  auto url = read_text(call, "url");
  if (!url) return respond_error(call.responder, url.error());
  auto name = read_optional_text(call, "name");
  if (!name) return respond_error(call.responder, name.error());
  auto added = sub_add(**state, std::move(*url), std::move(*name));
  if (!added) return respond_error(call.responder, added.error());
  call.responder.ok(sub_to_json(*added));
}

// On success the answer is the unsigned number from `sub_update`, written as bare JSON digits, so
// 12 is answered as `12` without quotes.
void sub_update_task(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  auto id = read_text(call, "id");
  if (!id) return respond_error(call.responder, id.error());
  auto added = sub_update(**state, *id);
  if (!added) return respond_error(call.responder, added.error());
  std::string out;
  json::append_unsigned(out, *added);
  call.responder.ok(std::move(out));
}

// A false result is still a successful answer; only a failed call to `sub_delete` is answered as
// an error.
void sub_delete_body(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  auto id = read_text(call, "id");
  if (!id) return respond_error(call.responder, id.error());
  auto removed = sub_delete(**state, *id);
  if (!removed) return respond_error(call.responder, removed.error());
  respond_bool(call.responder, *removed);
}

}  // namespace

std::vector<CommandRow> sub_command_rows() {
  return {
      {"sub_list", Runs::kMainThread, &sub_list_body},
      {"sub_add", Runs::kMainThread, &sub_add_body},
      {"sub_update", Runs::kBlocking, &sub_update_task},
      {"sub_delete", Runs::kMainThread, &sub_delete_body},
  };
}

}  // namespace vantrel::commands
