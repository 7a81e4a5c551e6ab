// The import and subscription rows: arguments in, the bodies' answers out.
#include <gtest/gtest.h>

#include "records/stores.hpp"
#include "texts.hpp"
#include "unit/commands/command_bench.hpp"
#include "util/format.hpp"

namespace vantrel::commands {
namespace {

// Adds nothing to CommandBench; the class just gives these tests a suite name of their own.
class ImportSubCommands : public test::CommandBench {};

TEST_F(ImportSubCommands, TextImportAnswersTheImportResult) {
  EXPECT_EQ(ok("node_import_text", R"({"text":" trojan://p@h:443#one\nsocks5://u:p@k:2#two "})"),
            R"({"count":2,"skipped":0,"names":["one","two"],"source":"text"})");
  EXPECT_EQ(state_->nodes->snapshot().size(), 2u);
  // The same link under another name is a duplicate: the part after # does not count. With every
  // link already stored the command fails rather than answer a count of 0.
  EXPECT_EQ(error("node_import_text", R"({"text":"trojan://p@h:443#again"})"),
            format_text(texts::kImportAllDuplicates, 1));
  // Blank text is the import's own error; a missing key is an argument error.
  EXPECT_EQ(error("node_import_text", R"({"text":" \n"})"), texts::kImportTextEmpty);
  EXPECT_EQ(error("node_import_text", "{}"),
            format_text(texts::kInvalidArgs, "text", "node_import_text",
                        format_text(texts::kMissingRequiredKey, "node_import_text", "text")));
}

TEST_F(ImportSubCommands, QrImportReadsTheCamelCaseKey) {
  // @ is not a base64 character, so decoding the data after the prefix fails. Comparing just the
  // start leaves the decoder's detail open.
  EXPECT_TRUE(error("node_import_qr", R"({"imageBase64":"data:image/png;base64,@@@"})")
                  .starts_with(format_text(texts::kQrImageDataDecodeFailed, "")));
  // Keys match by exact case, so this one counts as missing.
  EXPECT_EQ(error("node_import_qr", R"({"imagebase64":"AAAA"})"),
            format_text(texts::kInvalidArgs, "imageBase64", "node_import_qr",
                        format_text(texts::kMissingRequiredKey, "node_import_qr", "imageBase64")));
}

TEST_F(ImportSubCommands, ClipboardImportUsesTheClipboardService) {
  clipboard_.text = "trojan://p@h:443#clip";
  EXPECT_EQ(ok("node_import_clipboard"),
            R"({"count":1,"skipped":0,"names":["clip"],"source":"clipboard-text"})");
  clipboard_.text.reset();
  EXPECT_EQ(error("node_import_clipboard"), texts::kClipboardNothingToImport);

  // Shares state_ with the bench but has no services, so the error must name the clipboard and not
  // the state.
  Dispatcher bare{CommandServices{}, command_table()};
  bare.register_state(state_);
  auto answer = test::call(bare, "node_import_clipboard");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, format_text(texts::kServiceMissing, "clipboard"));
}

TEST_F(ImportSubCommands, SubscriptionsAddRefreshInATaskListAndDelete) {
  test::LoopbackHttpServer server("trojan://p@h:443#one\ntrojan://p@h:444#two\n");
  const std::string added =
      ok("sub_add", format_text(R"({"url":"{}","name":null})", server.url("/s")));
  const auto subs = state_->subscriptions->snapshot();
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].name, std::nullopt);
  EXPECT_EQ(added, sub_to_json(subs[0]));
  EXPECT_EQ(ok("sub_list"), "[" + added + "]");

  const std::string payload = format_text(R"({"id":"{}"})", subs[0].id);
  // The answer is the number of nodes fetched, one per line of the server's reply. The
  // subscription then holds their ids.
  EXPECT_EQ(ok("sub_update", payload), "2");
  EXPECT_EQ(state_->nodes->snapshot().size(), 2u);
  EXPECT_EQ(state_->subscriptions->snapshot()[0].node_ids.size(), 2u);
  EXPECT_EQ(error("sub_update", R"({"id":"nope"})"), texts::kSubNotFound);
  EXPECT_EQ(error("sub_update", "{}"),
            format_text(texts::kInvalidArgs, "id", "sub_update",
                        format_text(texts::kMissingRequiredKey, "sub_update", "id")));

  EXPECT_EQ(ok("sub_delete", payload), "true");
  // Deleting twice is no error: the second call answers false, whereas sub_update fails for an
  // unknown id.
  EXPECT_EQ(ok("sub_delete", payload), "false");
  // Deleting the subscription also removed the two nodes it had brought in.
  EXPECT_TRUE(state_->nodes->snapshot().empty());
  EXPECT_EQ(ok("sub_list"), "[]");
  EXPECT_EQ(load_subscriptions(state_->data_dir), std::vector<Sub>{});
}

}  // namespace
}  // namespace vantrel::commands
