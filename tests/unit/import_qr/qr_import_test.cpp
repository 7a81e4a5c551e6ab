/*
 * Runs the two import commands, node_import_qr and node_import_clipboard, end to end and checks
 * the result, the error text and what was kept. A shared fixture gives each test its own data
 * directory and AppState, so a duplicate can only come from an import made earlier in the same
 * test. The QR tests pass base64 pictures as arguments. The clipboard tests fill a MemoryClipboard
 * and pass a policy that notes pauses, which makes source choice, retry counts and closing
 * observable without a desktop or real waiting.
 */
#include "import/qr/qr_import.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/clipboard/memory_clipboard.hpp"
#include "records/stores.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "unit/import_qr/test_images.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr std::string_view kLinkA = "vless://0b2c1f4e-1111-4222-8333-444455556666@a.example:443#A";
constexpr std::string_view kLinkB = "trojan://secret@b.example:443#B";

class ImportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test binaries that run side by side apart, and the test name keeps the
    // tests of one binary apart.
    dir_ = fs::path(::testing::TempDir()) /
           ("import-qr-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left, since leftover nodes
    // would upset the counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_.data_dir = dir_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads the nodes back from the directory rather than from state_, so the tests see what was
  // really written.
  std::size_t stored_nodes() const { return load_nodes(dir_).size(); }

  fs::path dir_;
  AppState state_;
};

using NodeImportQr = ImportFixture;

TEST_F(NodeImportQr, DataUrlAndBareDataImportTheSame) {
  const std::string data = test::to_base64(test::qrencode_png(kLinkA));
  auto first = node_import_qr(state_, "data:image/png;base64," + data);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, (ImportResult{.count = 1, .skipped = 0, .names = {"A"}, .source = "qr-image"}));
  EXPECT_EQ(stored_nodes(), 1u);

  // The same code again, bare and wrapped in white space: a duplicate now.
  auto again = node_import_qr(state_, " \n" + data + "\t ");
  // A run that adds nothing is an error, not a success with count 0, and its text carries the
  // number of duplicates, here 1.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, format_text(texts::kImportAllDuplicates, 1));
  EXPECT_EQ(stored_nodes(), 1u);
}

TEST_F(NodeImportQr, EveryFailureAnswersItsOwnText) {
  const std::string png = test::to_base64(test::qrencode_png(kLinkA));
  std::string wrapped = png;
  // The line feed lands at index 76 and has character code 10, which is where both numbers in the
  // expected message come from.
  wrapped.insert(76, "\n");
  // The extra letter changes the PNG and so its length. Base64 ends in '=' only if that length is
  // no multiple of three, which the assertion below checks before the padding is stripped.
  std::string unpadded = test::to_base64(test::qrencode_png(std::string(kLinkA) + "x"));
  ASSERT_EQ(unpadded.back(), '=') << "pick a text whose PNG needs padding";
  while (unpadded.back() == '=') unpadded.pop_back();
  struct Case {
    std::string_view name;
    std::string argument;
    std::string error;
  };
  // Ordered roughly by how far the input gets: base64, picture format, code search, link parsing.
  // The text/plain case carries valid base64 and is expected to fail in the image decoder, so the
  // declared media type alone does not stop it. The 16385x1 picture breaks the side limit by one
  // while staying far below the pixel limit, so only the side check can refuse it.
  const Case cases[] = {
      {.name = "line break inside",
       .argument = wrapped,
       .error = format_text(texts::kQrImageDataDecodeFailed, "Invalid symbol 10, offset 76.")},
      {.name = "padding left off",
       .argument = unpadded,
       .error = format_text(texts::kQrImageDataDecodeFailed, "Invalid padding")},
      {.name = "not an image",
       .argument = "data:text/plain;base64,aGVsbG8=",
       .error =
           format_text(texts::kQrImageDecodeFailed, "The image format could not be determined")},
      {.name = "picture without a code",
       .argument = test::to_base64(test::encode_png(test::blank_rgba(120, 120))),
       .error = std::string(texts::kQrNotFound)},
      {.name = "code without a link",
       .argument = test::to_base64(test::qrencode_png("just some words")),
       .error = std::string(texts::kImportNothingRecognised)},
      {.name = "oversized picture header",
       .argument = test::to_base64(test::encode_png(test::blank_rgba(16385, 1))),
       .error = format_text(texts::kQrImageDecodeFailed,
                            "The image is too large: 16385x1 (at most 16384 per side and "
                            "67108864 pixels)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = node_import_qr(state_, c.argument);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
  }
  // All cases share state_ and dir_, so one check at the end covers every failure above.
  EXPECT_EQ(stored_nodes(), 0u);
}

class NodeImportClipboard : public ImportFixture {
 protected:
  // Records the pauses instead of sleeping.
  ClipboardOpenPolicy policy() {
    ClipboardOpenPolicy policy;
    // Captures the fixture, so the policy must not outlive the test. The other fields keep their
    // defaults, which is why the tests below pin the default number of tries and pause length.
    policy.sleep = [this](std::chrono::milliseconds pause) { pauses_.push_back(pause); };
    return policy;
  }

  MemoryClipboard clipboard_;
  std::vector<std::chrono::milliseconds> pauses_;
};

TEST_F(NodeImportClipboard, ChoosesTheSourceAsTheClipboardOffersIt) {
  const Bytes qr_png = test::qrencode_png(kLinkB);
  const Bytes qr_dib = test::encode_dib(test::qr_rgba(kLinkB), test::DibKind::Bitfields32TopDown);
  const Bytes blank_png = test::encode_png(test::blank_rgba(64, 64));
  const std::string nothing(texts::kClipboardNothingToImport);
  struct Case {
    std::string_view name;
    std::function<void(MemoryClipboard&)> fill;
    std::string_view source = {};  // empty: an error is expected
    std::string error = {};
  };
  // The lambdas capture the pictures above by reference and run within this test. In the NUL case
  // the length 5 is given because a std::string built from the bare literal would stop at the
  // leading NUL and be empty. The bitmap cut to 100 bytes ends inside its 124-byte header.
  const Case cases[] = {
      {.name = "link text wins over an image",
       .fill = [&](MemoryClipboard& c) { c.text = std::string(kLinkA), c.png = qr_png; },
       .source = "clipboard-text"},
      {.name = "link text cut at its first NUL",
       .fill = [&](MemoryClipboard& c) { c.text = std::string(kLinkA) + std::string("\0junk", 5); },
       .source = "clipboard-text"},
      {.name = "PNG with a code",
       .fill = [&](MemoryClipboard& c) { c.png = qr_png; },
       .source = "clipboard-image"},
      {.name = "bitmap with a code",
       .fill = [&](MemoryClipboard& c) { c.bitmap = qr_dib; },
       .source = "clipboard-image"},
      {.name = "broken link text falls through to the image",
       .fill = [&](MemoryClipboard& c) { c.text = "vless://broken", c.bitmap = qr_dib; },
       .source = "clipboard-image"},
      {.name = "broken link text without an image",
       .fill = [&](MemoryClipboard& c) { c.text = "vless://broken"; },
       .error = nothing},
      {.name = "base64 body text is not taken from the clipboard",
       .fill =
           [&](MemoryClipboard& c) {
             // This text decodes to a valid link, so the expected error shows that the clipboard
             // path refuses the encoding, not the content.
             c.text = test::to_base64(Bytes(kLinkA.begin(), kLinkA.end()));
           },
       .error = nothing},
      {.name = "invalid PNG does not fall back to the bitmap",
       .fill =
           [&](MemoryClipboard& c) {
             c.png = Bytes{1, 2, 3}, c.bitmap = qr_dib;
           },
       .error = nothing},
      {.name = "unreadable PNG does not fall back to the bitmap",
       .fill =
           [&](MemoryClipboard& c) { c.png = qr_png, c.png_unreadable = true, c.bitmap = qr_dib; },
       .error = nothing},
      {.name = "unreadable bitmap",
       .fill = [&](MemoryClipboard& c) { c.bitmap = qr_dib, c.bitmap_unreadable = true; },
       .error = nothing},
      {.name = "bitmap shorter than its header",
       .fill = [&](MemoryClipboard& c) { c.bitmap = Bytes(qr_dib.begin(), qr_dib.begin() + 100); },
       .error = nothing},
      {.name = "bitmap shorter than a version 5 header",
       .fill =
           [&](MemoryClipboard& c) {
             // A complete 1x1 bitmap of 44 bytes: a 40-byte header and one row padded to 4. It is
             // still expected to be refused for being under 124 bytes.
             c.bitmap = test::encode_dib(test::blank_rgba(1, 1), test::DibKind::Rgb24BottomUp);
           },
       .error = nothing},
      {.name = "empty clipboard", .fill = [](MemoryClipboard&) {}, .error = nothing},
      {.name = "picture without a code",
       .fill = [&](MemoryClipboard& c) { c.png = blank_png; },
       .error = std::string(texts::kQrNotFound)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case, because several cases import the same link and would otherwise
    // end as duplicates. The directory is shared between them.
    AppState state;
    state.data_dir = dir_;
    MemoryClipboard clipboard;
    c.fill(clipboard);
    auto result = node_import_clipboard(state, clipboard, policy());
    // Must hold on success and failure alike, as a clipboard left open would block other users of
    // it.
    EXPECT_FALSE(clipboard.is_open());
    if (c.source.empty()) {
      ASSERT_FALSE(result) << result->source;
      EXPECT_EQ(result.error().message, c.error);
      EXPECT_TRUE(state.nodes->lock()->empty());
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->source, c.source);
      EXPECT_EQ(result->count, 1u);
    }
  }
}

TEST_F(NodeImportClipboard, DuplicateLinkTextAnswersWithoutTryingTheImage) {
  clipboard_.text = std::string(kLinkA);
  ASSERT_TRUE(node_import_clipboard(state_, clipboard_, policy()));
  // Link B is new to the state, so if the image were tried the second command would succeed
  // instead of reporting a duplicate.
  clipboard_.png = test::qrencode_png(kLinkB);
  auto again = node_import_clipboard(state_, clipboard_, policy());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, format_text(texts::kImportAllDuplicates, 1));
  EXPECT_EQ(clipboard_.successful_opens(), 2);  // one text stage per command, no image stage
}

TEST_F(NodeImportClipboard, BusyClipboardIsTriedSixTimesPerStage) {
  clipboard_.text = std::string(kLinkA);
  clipboard_.busy_opens = -1;
  auto result = node_import_clipboard(state_, clipboard_, policy());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, texts::kClipboardNothingToImport);
  // Six tries for the text stage and six for the image stage. Pauses fall only between tries, five
  // per stage, which gives the 10 pauses of 5 ms below.
  EXPECT_EQ(clipboard_.open_attempts(), 12);
  EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>(10, std::chrono::milliseconds(5)));
}

TEST_F(NodeImportClipboard, ClipboardFreedWithinTheTriesIsRead) {
  clipboard_.text = std::string(kLinkA);
  // Five refusals leave just the sixth and last try of the text stage. It succeeds, so there are
  // five pauses and the image stage adds no opens.
  clipboard_.busy_opens = 5;
  auto result = node_import_clipboard(state_, clipboard_, policy());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->source, "clipboard-text");
  EXPECT_EQ(clipboard_.open_attempts(), 6);
  EXPECT_EQ(pauses_.size(), 5u);
}

}  // namespace
}  // namespace vantrel
