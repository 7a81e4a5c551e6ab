// The updater's pure rules: versions, the base address, URLs and names.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/updater/download.hpp"
#include "core/updater/manifest.hpp"
#include "core/updater/update_check.hpp"
#include "core/updater/version_compare.hpp"

namespace vantrel::updater {
namespace {

// Each text is checked twice: for the numbers read from it, and for whether it counts as newer
// than 0.1.29.
TEST(VersionParts, NewerThanTheRunningVersion) {
  struct Case {
    std::string latest;
    std::vector<std::uint64_t> parts;
    bool newer;
  };
  const std::vector<Case> cases = {
      {"0.1.30", {0, 1, 30}, true},
      {"v0.1.30", {0, 1, 30}, true},
      {"vV0.1.30", {0, 1, 30}, true},
      {" \t0.1.29\n", {0, 1, 29}, false},
      {"0.1.29.0", {0, 1, 29, 0}, false},
      {"0.1.3", {0, 1, 3}, false},
      {"0.2", {0, 2}, true},
      {"0.1.29-beta", {0, 1, 29, 0}, false},
      {"0.1.29+1", {0, 1, 29, 1}, true},
      {"0.1.30-rc1", {0, 1, 30, 0}, true},
      {"0.1.x", {0, 1, 0}, false},
      {"", {0}, false},
      {"1..2", {1, 0, 2}, true},
      {"0.1.v30", {0, 1, 0}, false},
      {"0.1.18446744073709551616", {0, 1, 0}, false},
      {"0.1.18446744073709551615", {0, 1, 18446744073709551615ull}, true},
      {"0.1. 30", {0, 1, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latest);
    EXPECT_EQ(version_parts(c.latest), c.parts);
    EXPECT_EQ(is_newer_version(c.latest, "0.1.29"), c.newer);
  }
}

// Builds a context that reads the given map, kept by value, in place of the process environment.
// The clock stands at 42, which makes the "?t=42" of the manifest address predictable.
UpdateContext with_env(std::map<std::string, std::string> env) {
  UpdateContext context;
  context.env = [env](std::string_view name) -> std::optional<std::string> {
    const auto found = env.find(std::string(name));
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  context.unix_seconds = [] { return std::uint64_t{42}; };
  return context;
}

TEST(UpdateBase, TrimmedWithoutTrailingSlashesOrTheDefault) {
  const std::string fallback(kDefaultUpdateBase);
  struct Case {
    std::optional<std::string> value;
    std::string base;
  };
  // White space goes first and trailing slashes after it, so " /// " ends up empty and gives the
  // default, as do an unset value and one that is not valid UTF-8.
  const std::vector<Case> cases = {
      {std::nullopt, fallback},
      {"", fallback},
      {"   ", fallback},
      {" /// ", fallback},
      {"\xff\xfehttps://x", fallback},
      {" https://u.example/x/// ", "https://u.example/x"},
      {"https://u.example", "https://u.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    std::map<std::string, std::string> env;
    // An unset variable is left out of the map, which is a different case from one set to an empty
    // text.
    if (c.value) env["VANTREL_UPDATE_BASE"] = *c.value;
    EXPECT_EQ(update_base(with_env(env)), c.base);
    EXPECT_EQ(manifest_url(with_env(env)), c.base + "/latest.json?t=42");
  }
}

TEST(UrlWithoutUserinfo, RemovesOnlyTheUserPart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://u:p@h/x", "https://h/x"},       {"https://u@h:1/x?a=b@c", "https://h:1/x?a=b@c"},
      {"https://a@b@h", "https://h"},           {"https://h/x@y", "https://h/x@y"},
      {"https://h#frag@x", "https://h#frag@x"}, {"HTTPS://H/Path", "HTTPS://H/Path"},
      {"not a url @ all", "not a url @ all"},   {"", ""},
  };
  for (const auto& [url, stripped] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(url_without_userinfo(url), stripped);
  }
}

TEST(PackageFileName, LastSegmentOrTheDefault) {
  const std::string fallback(kDefaultPackageName);
  // The name is whatever follows the last "/", with query and fragment still attached. The default
  // replaces names that are empty, "." or "..", that hold a backslash, a colon or a control
  // character, or that match the updater's own names such as "vantrel-update.sh" and
  // ".download-x". "..." is an ordinary name, and the trailing space of "pkg " is kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/a/vantrel-0.2.0.tar.gz", "vantrel-0.2.0.tar.gz"},
      {"https://h/a/pkg.tar.gz?sig=1#x", "pkg.tar.gz?sig=1#x"},
      {"https://h/a/", fallback},
      {"https://h/a/b\\c", fallback},
      {"https://h/a/c:d", fallback},
      {"https://h/a/.", fallback},
      {"https://h/a/..", fallback},
      {"https://h/a/x\ny", fallback},
      {"https://h/a/x\ty", fallback},
      {"https://h/a/x\x7fy", fallback},
      {"https://h/a/vantrel-update.sh", fallback},
      {"https://h/a/vantrel-update-selftest.txt", fallback},
      {"https://h/a/.download-x", fallback},
      {"https://h/a/...", "..."},
      {" https://h/a/pkg ", "pkg "},
  };
  for (const auto& [url, name] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(package_file_name(url), name);
  }
}

TEST(ManifestReader, KeepsTextsExactlyAsSent) {
  // The portable size is the largest 64-bit unsigned value, which would lose digits if it were
  // read through a double.
  auto manifest =
      read_manifest(R"({"version":" v0.2 ","notes":"line\nnext","published":"","setup_url":" u ",)"
                    R"("setup_sha256":"AB","setup_size":0,"portable_size":18446744073709551615})");
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
  // The reader does not trim; version_parts drops the spaces and the "v" when versions are
  // compared.
  EXPECT_EQ(manifest->version, " v0.2 ");
  EXPECT_EQ(manifest->notes, "line\nnext");
  EXPECT_EQ(manifest->setup_url, " u ");
  EXPECT_EQ(manifest->setup_sha256, "AB");
  EXPECT_EQ(manifest->portable_size, 18446744073709551615ull);
}

TEST(ManifestReader, InvalidBytesAndMarksBeforeReading) {
  // Several leading byte order marks are all removed, not just the first. An invalid byte inside
  // the text becomes U+FFFD, so the result can still be read as JSON.
  EXPECT_EQ(manifest_text_from_body("\xEF\xBB\xBF\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(manifest_text_from_body("{\"notes\":\"a\xff\"}"), "{\"notes\":\"a\xEF\xBF\xBD\"}");
  // A mark after the start is part of the text, and refused by the reader.
  EXPECT_FALSE(read_manifest(manifest_text_from_body("{} \xEF\xBB\xBF")).has_value());
}

TEST(Sha256, KnownDigests) {
  // The digest is written as 64 lower-case hex digits, and an empty input has one too.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vantrel::updater
