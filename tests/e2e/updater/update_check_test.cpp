// The update check against a fake update server on loopback.
#include "core/updater/update_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/updater/updater_fixture.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

using test::FakeRoute;
using test::manifest_json;
using updater::check_update;
using updater::UpdateInfo;

// Runs check_update against the fixture's fake server: a test sets a route, builds a context and
// compares the returned info, package or error text. context() copies env_ and the timeout at the
// moment it is called, so a test changes those first and builds the context afterwards. Every
// check here passes kCurrent as the running version, so "newer" means newer than 0.1.29. The last
// test needs no server and covers how LastOffer keeps or drops what a check found.
constexpr std::string_view kCurrent = "0.1.29";

class UpdateCheckTest : public test::UpdaterFixture {};

// What one manifest answer gives: an error text (prefix or whole) or fields.
struct ManifestCase {
  std::string name;
  // Rows that give no status use FakeRoute's default, which has to count as success for the rows
  // that expect an update to pass.
  FakeRoute route;
  std::optional<std::string> error = std::nullopt;  // the whole text
  // For errors that end in text from the JSON reader: only the start is fixed here, and the loop
  // also wants something after it.
  std::optional<std::string> error_prefix = std::nullopt;
  // has_update and latest are compared only when both error fields are unset; a row with either
  // error set never gets that far.
  bool has_update = false;
  std::string latest = {};
};

TEST_F(UpdateCheckTest, ManifestAnswers) {
  // Filling the template with an empty detail leaves its fixed lead-in, to which the rows add the
  // detail they expect. This holds only while the placeholder stands at the end of the text.
  const std::string invalid = format_text(texts::kUpdateManifestInvalid, "");
  // Versions compare by number, not as text: 0.1.3 is older than 0.1.29 because 3 < 29, though as
  // text it would sort after it. Padding is ignored in the comparison but kept in latest, as the "
  // 0.1.29 " row shows. Sizes must be plain non-negative integers, so 1.0 is refused although it
  // is whole, and 18446744073709551616 (2^64, one past the 64-bit maximum) is refused instead of
  // wrapping to 0. Repeating an unknown key is allowed, repeating version is not.
  const std::vector<ManifestCase> cases = {
      {.name = "not found",
       .route = {.status = 404, .body = "gone"},
       .error = format_text(texts::kUpdateHttpStatus, 404)},
      {.name = "server error", .route = {.status = 503}, .error = "更新服务器返回 HTTP 503"},
      {.name = "empty object",
       .route = {.body = "{}"},
       .error = invalid + "missing field `version`"},
      {.name = "empty body", .route = {.body = ""}, .error_prefix = invalid},
      {.name = "bad JSON", .route = {.body = "{\"version\":"}, .error_prefix = invalid},
      {.name = "text after the object",
       .route = {.body = "{\"version\":\"0.2.0\"} x"},
       .error_prefix = invalid},
      {.name = "not an object", .route = {.body = "[\"0.2.0\"]"}, .error_prefix = invalid},
      {.name = "notes null",
       .route = {.body = manifest_json({{"version", "\"0.2.0\""}, {"notes", "null"}})},
       .error_prefix = invalid + "field `notes`"},
      {.name = "version twice",
       .route = {.body = "{\"version\":\"0.2.0\",\"version\":\"0.3.0\"}"},
       .error = invalid + "duplicate field `version`"},
      {.name = "negative size",
       .route = {.body = manifest_json({{"version", "\"0.2.0\""}, {"setup_size", "-1"}})},
       .error_prefix = invalid + "field `setup_size`"},
      {.name = "fraction size",
       .route = {.body = manifest_json({{"version", "\"0.2.0\""}, {"portable_size", "1.0"}})},
       .error_prefix = invalid + "field `portable_size`"},
      {.name = "size as text",
       .route = {.body = manifest_json({{"version", "\"0.2.0\""}, {"setup_size", "\"12\""}})},
       .error_prefix = invalid + "field `setup_size`"},
      {.name = "size past 64 bits",
       .route = {.body = manifest_json(
                     {{"version", "\"0.2.0\""}, {"setup_size", "18446744073709551616"}})},
       .error_prefix = invalid + "field `setup_size`"},
      {.name = "unknown keys skipped whatever they hold",
       .route = {.body = "{\"x\":null,\"x\":[1,{}],\"version\":\"0.2.0\",\"y\":-1.5}"},
       .has_update = true,
       .latest = "0.2.0"},
      {.name = "byte-order marks before the object",
       .route = {.body = "\xEF\xBB\xBF\xEF\xBB\xBF{\"version\":\"0.1.30\"}\n "},
       .has_update = true,
       .latest = "0.1.30"},
      {.name = "not newer",
       .route = {.body = manifest_json({{"version", "\" 0.1.29 \""}})},
       .has_update = false,
       .latest = " 0.1.29 "},
      {.name = "older",
       .route = {.body = manifest_json({{"version", "\"0.1.3\""}})},
       .has_update = false,
       .latest = "0.1.3"},
  };
  for (const ManifestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row sets the same path, so the loop relies on a later set taking the place of the
    // earlier one.
    server_.set("/latest.json", c.route);
    auto check = check_update(context(), kCurrent);
    if (c.error || c.error_prefix) {
      // ASSERT leaves the whole test, so error() is read only on a real failure, and a row that
      // wrongly succeeds also stops the rows after it.
      ASSERT_FALSE(check.has_value());
      if (c.error) {
        EXPECT_EQ(check.error().message, *c.error);
      }
      if (c.error_prefix) {
        // The reader's own description follows the prefix.
        EXPECT_TRUE(check.error().message.starts_with(*c.error_prefix)) << check.error().message;
        // starts_with alone would also accept a message with an empty detail; the longer size
        // proves that a description follows.
        EXPECT_GT(check.error().message.size(), c.error_prefix->size());
      }
      // A failed check has no info to compare, so the field checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(check.has_value()) << check.error().message;
    EXPECT_EQ(check->info.current, kCurrent);
    EXPECT_EQ(check->info.latest, c.latest);
    EXPECT_EQ(check->info.has_update, c.has_update);
  }
}

// A manifest with only a version is still a valid answer: the update is announced, but with an
// empty url and size 0 there is nothing to download.
TEST_F(UpdateCheckTest, NewerVersionWithoutPackageHasEmptyFields) {
  server_.set("/latest.json", {.body = manifest_json({{"version", "\"0.2.0\""}})});
  auto check = check_update(context(), kCurrent);
  ASSERT_TRUE(check.has_value()) << check.error().message;
  // Comparing the whole struct also catches a field that is filled when the manifest did not name
  // it.
  EXPECT_EQ(check->info, (UpdateInfo{.current = "0.1.29",
                                     .latest = "0.2.0",
                                     .has_update = true,
                                     .notes = "",
                                     .published = "",
                                     .portable = false,
                                     .url = "",
                                     .sha256 = "",
                                     .size = 0}));
  // Pins the key order as well, and that empty fields are written as "" and 0 instead of being
  // left out.
  EXPECT_EQ(updater::update_info_to_json(check->info),
            R"({"current":"0.1.29","latest":"0.2.0","has_update":true,"notes":"","published":"",)"
            R"("portable":false,"url":"","sha256":"","size":0})");
}

// Which package the check offers, by mode and by what the manifest names.
TEST_F(UpdateCheckTest, PackageChoice) {
  // The two packages differ in every field (aa and 10 against bb and 20), so a mix of the two
  // shows up in the comparison.
  const auto both = manifest_json({{"version", "\"0.2.0\""},
                                   {"setup_url", "\"https://h/setup.tar.gz\""},
                                   {"setup_sha256", "\"aa\""},
                                   {"setup_size", "10"},
                                   {"portable_url", "\"https://h/portable.tar.gz\""},
                                   {"portable_sha256", "\"bb\""},
                                   {"portable_size", "20"}});
  // Names the portable digest and size but no portable_url. Without a URL the portable package
  // does not count, and its bb and 20 must not leak into the installer offer, which is expected
  // with "" and 0.
  const auto setup_only = manifest_json({{"version", "\"0.2.0\""},
                                         {"setup_url", "\"https://h/setup.tar.gz\""},
                                         {"portable_sha256", "\"bb\""},
                                         {"portable_size", "20"}});
  // The mirror case: setup_sha256 is present without setup_url, so the portable package is offered
  // with its own bb and not with aa.
  const auto portable_only = manifest_json({{"version", "\"0.2.0\""},
                                            {"setup_sha256", "\"aa\""},
                                            {"portable_url", "\"https://h/portable.tar.gz\""},
                                            {"portable_sha256", "\"bb\""},
                                            {"portable_size", "20"}});
  struct Case {
    std::string name;
    // The mode of the installation, not the package expected: with the installer-only manifest a
    // portable installation is still offered kInstaller.
    bool portable_mode;
    std::string manifest;
    std::string url;
    std::string sha256;
    std::uint64_t size;
    updater::PackageKind kind;
  };
  using updater::PackageKind;
  // The package matching the mode wins when its URL is present; otherwise the other one is
  // offered. In the third row the mode is portable, portable_url is missing, and the choice falls
  // back to the installer.
  const std::vector<Case> cases = {
      {"installed, both", false, both, "https://h/setup.tar.gz", "aa", 10, PackageKind::kInstaller},
      {"portable, both", true, both, "https://h/portable.tar.gz", "bb", 20, PackageKind::kPortable},
      {"portable, installer only", true, setup_only, "https://h/setup.tar.gz", "", 0,
       PackageKind::kInstaller},
      {"installed, portable only", false, portable_only, "https://h/portable.tar.gz", "bb", 20,
       PackageKind::kPortable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one application folder, so a marker left by a portable row would turn the
    // next installed row portable. Removing a file that is not there is no error, which covers the
    // first row.
    std::filesystem::remove(exe().parent_path() / "portable.flag");
    if (c.portable_mode) make_portable();
    server_.set("/latest.json", {.body = c.manifest});
    auto check = check_update(context(), kCurrent);
    ASSERT_TRUE(check.has_value()) << check.error().message;
    // info.portable and package.portable report the mode even when the package is of the other
    // kind; package.kind tells which package it is.
    EXPECT_EQ(check->info.portable, c.portable_mode);
    EXPECT_EQ(check->info.url, c.url);
    EXPECT_EQ(check->info.sha256, c.sha256);
    EXPECT_EQ(check->info.size, c.size);
    EXPECT_EQ(check->package.kind, c.kind);
    EXPECT_EQ(check->package.portable, c.portable_mode);
  }
}

TEST_F(UpdateCheckTest, PortableMarkerMayBeAnyKindOfEntry) {
  // A directory is enough to count as the marker, so the test is for existence and not for a
  // regular file.
  std::filesystem::create_directory(exe().parent_path() / "portable.flag");
  EXPECT_TRUE(updater::is_portable_install(context()));
  updater::UpdateContext unknown = context();
  // The marker created above still exists in the fixture's folder, so a false answer can come only
  // from this path, whose parent folder does not exist. A missing folder means "not portable", not
  // an error.
  unknown.exe_path = "/proc/self/exe-does-not-exist/vantrel";
  EXPECT_FALSE(updater::is_portable_install(unknown));
}

// A user name and password in a package URL never reach the answer; the
// offer keeps the URL as sent for the download.
TEST_F(UpdateCheckTest, UserInformationIsStrippedFromTheAnswer) {
  server_.set(
      "/latest.json",
      {.body = manifest_json({{"version", "\"0.2.0\""},
                              {"setup_url", "\"https://bob:s3cret@h:8443/a/pkg.tar.gz\""}})});
  auto check = check_update(context(), kCurrent);
  ASSERT_TRUE(check.has_value()) << check.error().message;
  EXPECT_EQ(check->info.url, "https://h:8443/a/pkg.tar.gz");
  // An install request carries the URL from the answer, so the offer holds the same stripped form
  // beside fetch_url.
  EXPECT_EQ(check->package.url, check->info.url);
  EXPECT_EQ(check->package.fetch_url, "https://bob:s3cret@h:8443/a/pkg.tar.gz");
  // Searches the whole JSON text, so the password would be found in any field, not just in url.
  EXPECT_EQ(updater::update_info_to_json(check->info).find("s3cret"), std::string::npos);
}

TEST_F(UpdateCheckTest, BaseFromTheEnvironmentAndTheQuery) {
  server_.set("/latest.json", {.body = manifest_json({{"version", "\"0.1.29\""}})});
  server_.set("/sub/dir/latest.json", {.body = manifest_json({{"version", "\"0.1.29\""}})});
  // Read with post-increment, so successive checks get 1700000000 and 1700000001. The expected
  // targets therefore also prove that one check reads the clock only once.
  std::uint64_t clock = 1'700'000'000;
  // Blanks around the base and all its trailing slashes are dropped before /latest.json is added;
  // otherwise the request path would not match the route.
  env_["VANTREL_UPDATE_BASE"] = "  " + server_.base() + "///\t";
  updater::UpdateContext ctx = context();
  ctx.unix_seconds = [&clock] { return clock++; };
  ASSERT_TRUE(check_update(ctx, kCurrent).has_value());
  ASSERT_TRUE(check_update(ctx, kCurrent).has_value());
  env_["VANTREL_UPDATE_BASE"] = server_.base() + "/sub/dir/";
  // ctx holds its own copy of the old map, so the changed base takes effect only in a new context.
  updater::UpdateContext with_path = context();
  // Zero is a time like any other: the query is still sent, as t=0.
  with_path.unix_seconds = [] { return std::uint64_t{0}; };
  ASSERT_TRUE(check_update(with_path, kCurrent).has_value());
  EXPECT_EQ(server_.targets(),
            (std::vector<std::string>{"/latest.json?t=1700000000", "/latest.json?t=1700000001",
                                      "/sub/dir/latest.json?t=0"}));
}

// A server that never answers fails the request; one that stops in the
// middle of the body fails the body, without the connect prefix.
TEST_F(UpdateCheckTest, SlowHeadAndSlowBody) {
  // Must be set before context() copies it. Both stalls run to the limit, so the test takes about
  // 1.6 seconds instead of 20 with the fixture's default of 10 seconds.
  request_timeout_ = std::chrono::milliseconds(800);
  const std::string prefix = format_text(texts::kUpdateConnectFailed, "");
  // With no head received the request itself has failed, so the timeout text comes after the
  // connect prefix.
  server_.set("/latest.json", {.body = "{}", .stall = FakeRoute::Stall::kBeforeHead});
  auto head = check_update(context(), kCurrent);
  ASSERT_FALSE(head.has_value());
  EXPECT_TRUE(head.error().message.starts_with(prefix + "Operation timed out"))
      << head.error().message;

  server_.set("/latest.json",
              {.body = manifest_json({{"version", "\"0.2.0\""}, {"notes", "\"long notes\""}}),
               .stall = FakeRoute::Stall::kMidBody});
  auto body = check_update(context(), kCurrent);
  ASSERT_FALSE(body.has_value());
  EXPECT_TRUE(body.error().message.starts_with("Operation timed out")) << body.error().message;
}

// A failing status is judged as its head arrives: a body that stalls after
// it is never waited for (the time limit is only a last guard here).
TEST_F(UpdateCheckTest, FailingStatusIsJudgedBeforeTheBody) {
  // If the check waited for the body, it would end after a minute with a timeout text instead of
  // the 404 message compared below.
  request_timeout_ = std::chrono::seconds(60);
  server_.set("/latest.json",
              {.status = 404, .body = std::string(100'000, 'x'), .stall = FakeRoute::Stall::kMidBody});
  auto check = check_update(context(), kCurrent);
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().message, format_text(texts::kUpdateHttpStatus, 404));
}

TEST_F(UpdateCheckTest, UnreachableServer) {
  // The lease stays in scope until the test ends, so it is held while the check tries the port.
  const test::PortLease closed = test::reserve_loopback_port();
  env_["VANTREL_UPDATE_BASE"] = "http://127.0.0.1:" + std::to_string(closed.port());
  auto check = check_update(context(), kCurrent);
  ASSERT_FALSE(check.has_value());
  EXPECT_TRUE(check.error().message.starts_with(format_text(texts::kUpdateConnectFailed, "")))
      << check.error().message;
}

// Plain http goes only to loopback addresses; nothing is sent elsewhere.
TEST_F(UpdateCheckTest, PlainHttpOnlyForLoopback) {
  // Even the name localhost is refused: plain http needs a literal loopback address. The ftp row
  // shows that a loopback address does not make another scheme acceptable.
  for (const std::string base : {"http://update.example.invalid", "http://10.0.0.1:9",
                                 "http://localhost:9", "ftp://127.0.0.1"}) {
    SCOPED_TRACE(base);
    env_["VANTREL_UPDATE_BASE"] = base;
    auto check = check_update(context(), kCurrent);
    ASSERT_FALSE(check.has_value());
    // rfind with position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(check.error().message.rfind(format_text(texts::kUpdateConnectFailed, ""), 0), 0u)
        << check.error().message;
  }
  // The prefix checked in the loop is also what an unreachable server gives. The full text shows
  // that the scheme rule refused the address, not a failed connection.
  env_["VANTREL_UPDATE_BASE"] = "http://update.example.invalid";
  EXPECT_EQ(check_update(context(), kCurrent).error().message,
            format_text(texts::kUpdateConnectFailed, texts::kHttpsRequired));
}

TEST(LastOffer, KeepsOnlyTheLastNewerOffer) {
  updater::LastOffer offers;
  EXPECT_FALSE(offers.get().has_value());
  updater::UpdateCheck newer;
  newer.info.has_update = true;
  newer.package = {.url = "https://h/p",
                   .sha256 = "aa",
                   .size = 3,
                   .portable = true,
                   .kind = updater::PackageKind::kPortable,
                   .fetch_url = "https://u@h/p"};
  // A check that found an update stores its package whole, including fetch_url, which the info
  // never shows.
  offers.record(newer);
  ASSERT_TRUE(offers.get().has_value());
  EXPECT_EQ(*offers.get(), newer.package);
  // Only the flag differs and the package stays filled in, so the offer must be dropped because of
  // has_update. A later check that finds nothing newer thus withdraws the earlier offer.
  updater::UpdateCheck same = newer;
  same.info.has_update = false;
  offers.record(same);
  EXPECT_FALSE(offers.get().has_value());
}

}  // namespace
}  // namespace vantrel
