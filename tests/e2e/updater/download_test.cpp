// The package download into the private update folder, and the folder's
// checks, against the fake update server.
#include "core/updater/download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "core/updater/update_check.hpp"
#include "core/updater/update_folder.hpp"
#include "e2e/updater/updater_fixture.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

using test::FakeRoute;
using updater::download_update;
using updater::sha256_hex;

namespace fs = std::filesystem;

// Test payload of 57 bytes. Tests derive the digest and size they announce from it, so changing
// the text keeps them consistent.
const std::string kPackage = "package bytes: not a real archive, just something to hash";

// Tests adjust request_timeout_, env_ or ca_file_ first and then call context() anew for the next
// download or check, so a setting has to be in place before the call it should affect.
class DownloadTest : public test::UpdaterFixture {
 protected:
  // GoogleTest constructs a new fixture per test, so the route serves kPackage again even after a
  // test has put another body there.
  DownloadTest() { server_.set("/files/pkg.tar.gz", {.body = kPackage}); }
  std::string url(std::string_view path = "/files/pkg.tar.gz") const {
    return server_.base() + std::string(path);
  }
  // Files in the update folder, temporary ones included.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    // directory_iterator throws on a missing folder. Returning an empty list instead means that an
    // empty result covers both "no folder" and "nothing in it"; a test that cares about the
    // difference has to check fs::exists itself.
    if (!fs::exists(update_folder())) return names;
    for (const auto& entry : fs::directory_iterator(update_folder())) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted to compare equal to a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DownloadTest, VerifiedPackageIsWrittenPrivately) {
  auto path = download_update(context(), url(), sha256_hex(kPackage), kPackage.size());
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(*path, update_folder() / "pkg.tar.gz");
  EXPECT_EQ(test::read_text_file(*path), kPackage);
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: read and write for
  // the owner, nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(update_folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Comparing the whole listing also shows that no temporary file stayed beside the package.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"pkg.tar.gz"});
}

// The checks run in order; the first failure decides the text, and a refused
// package leaves an older file of the same name as it was.
TEST_F(DownloadTest, RefusedPackages) {
  test::write_file(update_folder().parent_path() / "placeholder", "");
  fs::create_directories(update_folder());
  // create_directories applies the umask, and under 002 the folder would come out as 0775,
  // writable by the group, which the download refuses. Setting 0700 explicitly lets the cases
  // below reach the checks they are about.
  fs::permissions(update_folder(), fs::perms::owner_all);
  test::write_file(update_folder() / "pkg.tar.gz", "older package");
  const std::string digest = sha256_hex(kPackage);
  std::string upper = digest;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // before the call.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    std::string url;
    std::string sha256;
    // 0 stands for no announced size: the rows that expect a digest error pass it so that the size
    // check cannot fail first.
    std::uint64_t size;
    std::optional<std::string> error;  // none: passes
  };
  // Rows differ in which check fails first. With the 57-byte package, announcing 56 or 157 gives
  // the size text with both numbers, announced then received. The row with size 1 and digest "00"
  // breaks both rules and must report the size. A digest is accepted in upper case and with blanks
  // around it, but substr(1) leaves 63 of its 64 digits and is a mismatch, as is a blank one.
  const std::vector<Case> cases = {
      {"blank URL", " \t ", digest, 0, std::string(texts::kUpdateNoUrl)},
      {"not found", url("/files/missing.tar.gz"), digest, 0, "下载失败：HTTP 404"},
      {"one byte longer than announced", url(), digest, kPackage.size() - 1,
       format_text(texts::kUpdateSizeMismatch, kPackage.size() - 1, kPackage.size())},
      {"shorter than announced", url(), digest, kPackage.size() + 100,
       format_text(texts::kUpdateSizeMismatch, kPackage.size() + 100, kPackage.size())},
      {"wrong digest", url(), sha256_hex("other"), 0, std::string(texts::kUpdateDigestMismatch)},
      {"digest of 63 digits", url(), digest.substr(1), 0,
       std::string(texts::kUpdateDigestMismatch)},
      {"no digest", url(), "  ", 0, std::string(texts::kUpdateDigestMismatch)},
      {"size given wrong and digest wrong: size first", url(), "00", 1,
       format_text(texts::kUpdateSizeMismatch, 1, kPackage.size())},
      {"upper-case digest with blanks, no size", url(), " " + upper + "\n", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten per case because a passing row replaces the file; the check for the older content
    // then does not depend on the order of the rows.
    test::write_file(update_folder() / "pkg.tar.gz", "older package");
    auto path = download_update(context(), c.url, c.sha256, c.size);
    if (c.error) {
      ASSERT_FALSE(path.has_value());
      EXPECT_EQ(path.error().message, *c.error);
      EXPECT_EQ(test::read_text_file(update_folder() / "pkg.tar.gz"), "older package");
    } else {
      ASSERT_TRUE(path.has_value()) << path.error().message;
      EXPECT_EQ(test::read_text_file(*path), kPackage);
    }
    // No temporary file is left behind either way.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"pkg.tar.gz"});
  }
}

TEST_F(DownloadTest, BlankUrlCreatesNoFolder) {
  auto path = download_update(context(), "   ", "", 0);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().message, texts::kUpdateNoUrl);
  // The URL is checked before the folder is opened, so a blank one leaves no trace on disk and, as
  // the next check shows, sends no request.
  EXPECT_FALSE(fs::exists(update_folder()));
  EXPECT_TRUE(server_.targets().empty());
}

TEST_F(DownloadTest, NamesFromTheUrl) {
  // This path ends in a slash, so its last segment is empty and the download has to fall back to a
  // fixed file name.
  server_.set("/files/", {.body = kPackage});
  auto unnamed = download_update(context(), url("/files/"), sha256_hex(kPackage), 0);
  ASSERT_TRUE(unnamed.has_value()) << unnamed.error().message;
  EXPECT_EQ(unnamed->filename(), "vantrel-update.bin");
  auto with_query =
      download_update(context(), url("/files/pkg.tar.gz?sig=ab"), sha256_hex(kPackage), 0);
  ASSERT_TRUE(with_query.has_value()) << with_query.error().message;
  // The name is what follows the last slash, query included: "?sig=ab" stays part of the file
  // name.
  EXPECT_EQ(*with_query, update_folder() / "pkg.tar.gz?sig=ab");
  // A second download of the same package replaces the first file.
  server_.set("/files/pkg.tar.gz", {.body = "v2"});
  auto again = download_update(context(), url(), sha256_hex("v2"), 2);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(test::read_text_file(*again), "v2");
}

// A stall before the answer's head fails the request, a stall in the body
// fails the body; nothing is written either way.
TEST_F(DownloadTest, SlowHeadAndSlowBody) {
  // Short, because both stalls below last until this limit ends them.
  request_timeout_ = std::chrono::milliseconds(800);
  server_.set("/files/head.tar.gz", {.body = kPackage, .stall = FakeRoute::Stall::kBeforeHead});
  server_.set("/files/body.tar.gz", {.body = kPackage, .stall = FakeRoute::Stall::kMidBody});
  auto head = download_update(context(), url("/files/head.tar.gz"), sha256_hex(kPackage), 0);
  ASSERT_FALSE(head.has_value());
  // Just the start is compared, since libcurl appends the elapsed time and byte counts to
  // "Operation timed out". The two texts differ by phase: a failed download before the head, an
  // interrupted one once the body has begun.
  EXPECT_TRUE(head.error().message.starts_with(
      format_text(texts::kUpdateDownloadFailed, "Operation timed out")))
      << head.error().message;
  auto body = download_update(context(), url("/files/body.tar.gz"), sha256_hex(kPackage), 0);
  ASSERT_FALSE(body.has_value());
  EXPECT_TRUE(body.error().message.starts_with(
      format_text(texts::kUpdateDownloadInterrupted, "Operation timed out")))
      << body.error().message;
  EXPECT_TRUE(folder_entries().empty());
}

// A failing status is judged as its head arrives: a body that stalls after
// it is never waited for (the time limit is only a last guard here).
TEST_F(DownloadTest, FailingStatusIsJudgedBeforeTheBody) {
  // Were the body awaited, the stall would run into this limit and yield the interrupted text
  // instead of the HTTP 404 expected below.
  request_timeout_ = std::chrono::seconds(60);
  server_.set("/files/gone.tar.gz",
              {.status = 404, .body = std::string(100'000, 'x'), .stall = FakeRoute::Stall::kMidBody});
  auto gone = download_update(context(), url("/files/gone.tar.gz"), sha256_hex(kPackage), 0);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message, format_text(texts::kUpdateDownloadHttp, 404));
  EXPECT_TRUE(folder_entries().empty());
}

TEST_F(DownloadTest, PlainHttpElsewhereIsRefusedBeforeAnyRequest) {
  auto path = download_update(context(), "http://update.example.invalid/pkg.tar.gz",
                              sha256_hex(kPackage), 0);
  ASSERT_FALSE(path.has_value());
  // The .invalid domain never resolves, so an attempted request would end in a name lookup error.
  // Getting the HTTPS text instead shows that the scheme was judged first.
  EXPECT_EQ(path.error().message, format_text(texts::kUpdateDownloadFailed, texts::kHttpsRequired));
}

// What stands where the update folder should be decides whether it is used.
TEST_F(DownloadTest, OnlyAPrivateFolderOfOursIsUsed) {
  // Target of the symlink case. It belongs to the user running the test, so that row is refused
  // for being a link and not for its owner.
  const fs::path elsewhere = temp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    std::string name;
    // Runs after the update folder's path has been cleared, and puts there what the case is about.
    std::function<void()> prepare;
    bool usable;
  };
  // The plain create_directory row takes its mode from the umask: under 022 the folder is 0755,
  // which is accepted, so being readable by others does not rule a folder out. It relies on a
  // umask that removes write permission for group and others.
  const std::vector<Case> cases = {
      {"missing: created 0700", [] {}, true},
      {"our own folder", [&] { fs::create_directory(update_folder()); }, true},
      {"a symlink to a folder of ours",
       [&] { fs::create_directory_symlink(elsewhere, update_folder()); }, false},
      {"a dangling symlink",
       [&] { fs::create_directory_symlink(temp_.path() / "nowhere", update_folder()); }, false},
      {"a regular file", [&] { test::write_file(update_folder(), "x"); }, false},
      {"writable by the group",
       [&] {
         // The mode is set by a separate chmod because create_directory is subject to the umask,
         // which could remove the very bit under test. 0770 opens the folder to the group alone.
         fs::create_directory(update_folder());
         ::chmod(update_folder().c_str(), 0770);
       },
       false},
      {"writable by others",
       [&] {
         // 0703 gives others write and search permission and the group nothing, so a check that
         // looked at the group bits alone would miss it.
         fs::create_directory(update_folder());
         ::chmod(update_folder().c_str(), 0703);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a symlink itself and not its target, so "elsewhere" survives the symlink
    // case, and a path that does not exist is no error.
    fs::remove_all(update_folder());
    c.prepare();
    // Opened directly first, then through a download. In the "missing" case this call creates the
    // folder, and the download then has to accept the one it finds.
    auto folder = updater::open_update_folder(context());
    EXPECT_EQ(folder.has_value(), c.usable);
    auto path = download_update(context(), url(), sha256_hex(kPackage), 0);
    EXPECT_EQ(path.has_value(), c.usable);
    if (!c.usable) {
      EXPECT_EQ(path.error().message,
                format_text(texts::kUpdateFolderUnsafe, update_folder().string()));
    }
    // Checked after the symlink case too, where a download that followed the link would have left
    // the package here.
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

TEST_F(DownloadTest, ForeignOwnedFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  fs::create_directory(update_folder());
  // Root creates the folder and then gives it away, so the owner is what differs from the accepted
  // "our own folder" case.
  ASSERT_EQ(::chown(update_folder().c_str(), 65534, 65534), 0);
  auto path = download_update(context(), url(), sha256_hex(kPackage), 0);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().message,
            format_text(texts::kUpdateFolderUnsafe, update_folder().string()));
  // Root could write into the folder regardless of its owner, so its being empty shows that the
  // refusal comes from the ownership check and not from a denied write.
  EXPECT_TRUE(fs::is_empty(update_folder()));
}

// A package name that is a symlink in the folder is replaced, never
// written through.
TEST_F(DownloadTest, SymlinkedPackageNameIsNotFollowed) {
  fs::create_directory(update_folder());
  const fs::path victim = temp_.path() / "victim";
  test::write_file(victim, "keep me");
  // The link carries the package's own name, so opening that path for writing would overwrite the
  // victim file.
  fs::create_symlink(victim, update_folder() / "pkg.tar.gz");
  auto path = download_update(context(), url(), sha256_hex(kPackage), 0);
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(test::read_text_file(victim), "keep me");
  // is_symlink looks at the entry itself without following it, so this proves that a regular file
  // has taken the link's place.
  EXPECT_FALSE(fs::is_symlink(*path));
  EXPECT_EQ(test::read_text_file(*path), kPackage);
}

// Without a runtime folder to use, the user's own folder under $TMPDIR: the
// same one for every call, so nothing piles up and a report can be found.
TEST_F(DownloadTest, WithoutARuntimeFolderOnePrivateFolderPerUser) {
  env_["TMPDIR"] = temp_.path().string();
  // The name ends in the effective user id, for example Vantrel-update-1000 for user 1000, which
  // keeps users sharing one temporary folder apart.
  const fs::path own = temp_.path() / ("Vantrel-update-" + std::to_string(::geteuid()));
  const fs::path gone = temp_.path() / "gone";
  struct Case {
    std::string name;
    std::optional<std::string> runtime;
  };
  // A relative path or one that does not exist is treated like an unset variable: the download
  // falls back instead of failing.
  const std::vector<Case> cases = {
      {"unset", std::nullopt},
      {"empty", ""},
      {"relative", "run"},
      {"set but missing", gone.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.runtime) {
      env_["XDG_RUNTIME_DIR"] = *c.runtime;
    } else {
      env_.erase("XDG_RUNTIME_DIR");
    }
    // The second call meets the folder and the package left by the first and must reuse the
    // folder.
    for (int call = 0; call < 2; ++call) {
      auto path = download_update(context(), url(), sha256_hex(kPackage), 0);
      ASSERT_TRUE(path.has_value()) << path.error().message;
      EXPECT_EQ(*path, own / "pkg.tar.gz");
    }
    struct stat info {};
    ASSERT_EQ(::stat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // temp_ is not cleared between cases, so the count covers the folders of earlier rows as well.
    // A new folder per call or per case would raise it above one.
    std::size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      folders += entry.path().filename().string().starts_with("Vantrel-update") ? 1 : 0;
    }
    EXPECT_EQ(folders, 1u);
  }
  // The fallback must not create the missing runtime folder it was pointed at, nor, as the next
  // check shows, use the fixture's usual update folder.
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_FALSE(fs::exists(update_folder()));
}

// The one HTTPS case: verification on, with the test authority trusted; a
// redirect from https to plain http is refused, even to loopback.
TEST_F(DownloadTest, HttpsWithTheTestAuthority) {
  const fs::path files = temp_.path() / "https";
  fs::create_directories(files);
  test::write_file(
      files / "latest.json",
      test::manifest_json({{"version", "\"0.2.0\""}, {"setup_url", "\"" + url() + "\""}}));
  test::write_file(files / "pkg.tar.gz", kPackage);
  // The second argument is where the server's /redirect path leads: the plain HTTP server, which
  // the last part of this test relies on.
  test::FakeHttpsServer https(files, server_.base() + "/latest.json");
  ASSERT_FALSE(https.base().empty()) << "the HTTPS server did not start";

  env_["VANTREL_UPDATE_BASE"] = https.base();
  // Has to run before ca_file_ is set, while the test authority is still unknown. The empty detail
  // in the expected text leaves just its fixed start to compare, as the TLS library words the
  // rest.
  auto untrusted = updater::check_update(context(), "0.1.29");
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(untrusted.error().message.starts_with(format_text(texts::kUpdateConnectFailed, "")))
      << untrusted.error().message;

  ca_file_ = https.ca_file().string();
  auto check = updater::check_update(context(), "0.1.29");
  ASSERT_TRUE(check.has_value()) << check.error().message;
  // The manifest offers 0.2.0 against the running 0.1.29.
  EXPECT_TRUE(check->info.has_update);
  auto path = download_update(context(), https.base() + "/pkg.tar.gz", sha256_hex(kPackage),
                              kPackage.size());
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(test::read_text_file(*path), kPackage);

  // Counted before the redirect, because a redirect that was followed would show up as one more
  // request at the plain HTTP server.
  const std::size_t requests_before = server_.targets().size();
  env_["VANTREL_UPDATE_BASE"] = https.base() + "/redirect";
  auto redirected = updater::check_update(context(), "0.1.29");
  ASSERT_FALSE(redirected.has_value());
  // Compared in full, unlike the untrusted case, because the reason here is the program's own
  // text. The authority is trusted by now, so the failure comes from the redirect and not from the
  // certificate.
  EXPECT_EQ(redirected.error().message,
            format_text(texts::kUpdateConnectFailed, texts::kHttpsRequired));
  EXPECT_EQ(server_.targets().size(), requests_before);
}

}  // namespace
}  // namespace vantrel
