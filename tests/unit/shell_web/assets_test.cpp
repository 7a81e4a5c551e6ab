// Request paths to front-end files, and the content types they are served
// with.
#include "shell/web/assets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "shell/app_config.hpp"
#include "shell/web/origin.hpp"

namespace vantrel::shell {
namespace {

// Views the text as bytes without copying, so the characters must outlive the span. The callers
// pass string literals or views of them, which last for the whole run.
std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

constexpr std::string_view kHtml = "<!DOCTYPE html><html><body>entry</body></html>";
// The eight PNG signature bytes and four filler bytes. That is enough for telling the type, but it
// is not a picture that could be decoded.
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n....";
constexpr std::string_view kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";

// The shape of the shipped front-end's table: its seven paths.
const Asset kSeven[] = {
    {"/index.html", bytes_of(kHtml)},
    {"/assets/index-CvyUjejh.js", bytes_of("export {};")},
    {"/assets/index-CNoWgwyT.css", bytes_of("body{}")},
    {"/logo-black.png", bytes_of(kPng)},
    {"/logo-green.png", bytes_of(kPng)},
    {"/vite.svg", bytes_of(kSvg)},
    {"/tauri.svg", bytes_of(kSvg)},
};
// Defined after kSeven because objects in one source file are initialised in order.
const AssetTable kTable{kSeven};

// Each row pairs a raw request with the path of the file it must yield. The query and the fragment
// are cut off, percent escapes are decoded, separators are tidied, and what then matches no file
// falls back to the entry page.
TEST(AssetResolution, MapsRequestPathsToFiles) {
  struct Case {
    std::string_view request = {};
    std::string_view served = {};
  };
  const Case cases[] = {
      {.request = "/index.html", .served = "/index.html"},
      {.request = "/index.html?tip=1", .served = "/index.html"},
      {.request = "/index.html#top", .served = "/index.html"},
      {.request = "/", .served = "/index.html"},
      {.request = "", .served = "/index.html"},
      {.request = "/index", .served = "/index.html"},
      {.request = "/assets/index-CvyUjejh.js", .served = "/assets/index-CvyUjejh.js"},
      {.request = "/assets/index-CNoWgwyT.css?v=2", .served = "/assets/index-CNoWgwyT.css"},
      // Escaped characters are decoded before the lookup.
      {.request = "/logo%2Dblack.png", .served = "/logo-black.png"},
      {.request = "/logo%2dgreen.png", .served = "/logo-green.png"},
      // Files that no page asks for are served by their paths.
      {.request = "/logo-green.png", .served = "/logo-green.png"},
      {.request = "/vite.svg", .served = "/vite.svg"},
      {.request = "/tauri.svg", .served = "/tauri.svg"},
      // One trailing slash is dropped; doubled and backslash separators are
      // the same separator.
      {.request = "/logo-black.png/", .served = "/logo-black.png"},
      {.request = "//assets//index-CvyUjejh.js", .served = "/assets/index-CvyUjejh.js"},
      {.request = "/assets%5Cindex-CvyUjejh.js", .served = "/assets/index-CvyUjejh.js"},
      {.request = "/./logo-black.png", .served = "/logo-black.png"},
      // Everything else gets the entry page, never an error: a stale bundle
      // name, an icon probe, the bundle's folder, a climb out of the root.
      {.request = "/assets/index-OLDHASH.js", .served = "/index.html"},
      {.request = "/favicon.ico", .served = "/index.html"},
      {.request = "/assets/", .served = "/index.html"},
      {.request = "/assets", .served = "/index.html"},
      {.request = "/../../etc/passwd", .served = "/index.html"},
      {.request = "/%E4%B8%AD", .served = "/index.html"},
      {.request = "/%FF%FE", .served = "/index.html"},
      {.request = "/%", .served = "/index.html"},
      {.request = "/%zz", .served = "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request));
    const Asset* asset = resolve_asset(kTable, c.request);
    // Stops the test here, since the next line reads through the pointer.
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, c.served);
  }
}

// The order is the exact path, the path with ".html", the path with "/index.html", and the entry
// page last. "/docs" could match two files in this table, which makes the order visible.
TEST(AssetResolution, TriesHtmlThenFolderIndexBeforeTheEntryPage) {
  const Asset assets[] = {
      {"/index.html", bytes_of(kHtml)},
      {"/about.html", bytes_of(kHtml)},
      {"/docs/index.html", bytes_of(kHtml)},
      {"/docs.html", bytes_of(kHtml)},
  };
  const AssetTable table{assets};
  EXPECT_EQ(resolve_asset(table, "/about")->path, "/about.html");
  // "docs.html" comes before "docs/index.html".
  EXPECT_EQ(resolve_asset(table, "/docs")->path, "/docs.html");
  // The trailing slash is dropped before the lookup, so this is the same request as "/docs" and
  // does not prefer the folder's index.
  EXPECT_EQ(resolve_asset(table, "/docs/")->path, "/docs.html");
  // Found by the ".html" step: "/docs/index" becomes "/docs/index.html".
  EXPECT_EQ(resolve_asset(table, "/docs/index")->path, "/docs/index.html");

  // subspan(1) leaves out the first element, "/index.html". Without an entry page there is nothing
  // to fall back to, so a miss gives null and callers have to check for it.
  const AssetTable without_entry{std::span<const Asset>(assets).subspan(1)};
  EXPECT_EQ(resolve_asset(without_entry, "/missing"), nullptr);
}

// The result has one leading slash and forward slashes only; empty and "." parts are dropped, so
// "a//b/./c" becomes "/a/b/c".
TEST(AssetResolution, CandidatesBecomeAssetPaths) {
  EXPECT_EQ(to_asset_path("index.html"), "/index.html");
  EXPECT_EQ(to_asset_path("assets\\a.js"), "/assets/a.js");
  EXPECT_EQ(to_asset_path("a//b/./c"), "/a/b/c");
  // ".." is kept as an ordinary part and not resolved. A climbing request therefore stays a name
  // that has to be in the table to be found.
  EXPECT_EQ(to_asset_path("../x"), "/../x");
  // No parts at all still give the bare root slash.
  EXPECT_EQ(to_asset_path(""), "/");
}

// Recognisable bytes win over the name, so PNG data called "/logo.bin" is still image/png. HTML is
// recognised after leading white space as well. Where the bytes show nothing the extension
// decides, as with "plain words" in "/page.html", and an extension that is not known gives
// application/octet-stream.
TEST(AssetContentType, FromTheBytesWhereTheyShowItElseFromTheExtension) {
  struct Case {
    std::string_view path = {};
    std::string_view bytes = {};
    std::string_view type = {};
  };
  const Case cases[] = {
      {.path = "/index.html", .bytes = kHtml, .type = "text/html"},
      {.path = "/index.html", .bytes = "  \n<html lang=\"zh-CN\">", .type = "text/html"},
      {.path = "/logo-black.png", .bytes = kPng, .type = "image/png"},
      // PNG bytes under any name are PNG.
      {.path = "/logo.bin", .bytes = kPng, .type = "image/png"},
      {.path = "/assets/index-CvyUjejh.js", .bytes = "export {};", .type = "text/javascript"},
      {.path = "/assets/index-CNoWgwyT.css", .bytes = "body{}", .type = "text/css"},
      {.path = "/vite.svg", .bytes = kSvg, .type = "image/svg+xml"},
      {.path = "/page.html", .bytes = "plain words", .type = "text/html"},
      {.path = "/data.bin", .bytes = "plain words", .type = "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(content_type_of(Asset{c.path, bytes_of(c.bytes)}), c.type);
  }
}

// Works on the table built into the program, not on the sample one above. A front-end bundle
// without an entry page, or whose page lost its policy tag, fails here.
TEST(AssetTableEmbedded, HoldsAnEntryPageWithItsOwnPolicy) {
  const Asset* entry = embedded_assets().find("/index.html");
  ASSERT_NE(entry, nullptr);
  // The length is passed explicitly because the embedded bytes are not promised to end in a zero.
  const std::string_view html(reinterpret_cast<const char*>(entry->bytes.data()),
                              entry->bytes.size());
  EXPECT_EQ(content_type_of(*entry), "text/html");
  // The policy is looked for in the page's own markup, as a meta tag, so it applies however the
  // page is delivered.
  EXPECT_NE(html.find("http-equiv=\"Content-Security-Policy\""), std::string_view::npos);
  EXPECT_NE(html.find("default-src 'self'"), std::string_view::npos);
  // to_asset_path yields names with a leading slash and no backslash; an entry stored in another
  // form could not equal such a name.
  for (const Asset& asset : embedded_assets().entries) {
    SCOPED_TRACE(std::string(asset.path));
    EXPECT_TRUE(asset.path.starts_with("/"));
    EXPECT_EQ(asset.path.find('\\'), std::string_view::npos);
  }
}

// The host must be exactly "localhost" and be followed by a path, a query or the end of the
// address. "localhost.evil" shows why comparing a prefix is not enough, and a port or a user name
// also makes the address foreign.
TEST(Origin, OnlyOurSchemeOnLocalhostIsOurs) {
  struct Case {
    std::string_view url = {};
    bool ours = false;
  };
  const Case cases[] = {
      {.url = "vantrel://localhost/index.html", .ours = true},
      {.url = "vantrel://localhost/index.html?tip=1", .ours = true},
      {.url = "vantrel://localhost", .ours = true},
      {.url = "vantrel://localhost?x", .ours = true},
      {.url = "vantrel://localhost.evil/index.html", .ours = false},
      {.url = "vantrel://localhost:8080/index.html", .ours = false},
      {.url = "vantrel://user@localhost/index.html", .ours = false},
      {.url = "vantrel://other/index.html", .ours = false},
      {.url = "https://localhost/index.html", .ours = false},
      {.url = "file:///index.html", .ours = false},
      {.url = "data:text/html,hi", .ours = false},
      {.url = "about:blank", .ours = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    EXPECT_EQ(is_own_origin_url(c.url), c.ours);
  }
  // An empty query adds no question mark.
  EXPECT_EQ(page_url("index.html", ""), "vantrel://localhost/index.html");
  EXPECT_EQ(page_url("index.html", "tip=1"), "vantrel://localhost/index.html?tip=1");
  // The query stays in the request path; resolve_asset is the one that cuts it off.
  EXPECT_EQ(request_path_of("vantrel://localhost/index.html?tip=1"), "/index.html?tip=1");
  // An address without a path asks for "/", which the lookup maps to the entry page.
  EXPECT_EQ(request_path_of("vantrel://localhost"), "/");
}

// Pins the built-in configuration value by value, so a deliberate change to it has to be repeated
// here.
TEST(AppConfig, TheConfiguredWindowAndIdentity) {
  const AppConfig& config = app_config();
  EXPECT_EQ(config.product_name, "Vantrel");
  EXPECT_EQ(config.version, kAppVersion);
  EXPECT_EQ(config.identifier, "com.quorv.vantrel");
  const WindowConfig& main = config.main_window;
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Vantrel");
  EXPECT_EQ(main.width, 900);
  EXPECT_EQ(main.height, 680);
  EXPECT_EQ(main.min_width, 720);
  EXPECT_EQ(main.min_height, 520);
  // All four flags have to be true here and, in the next check, all four false; one wrong flag
  // fails the whole expression without naming it.
  EXPECT_TRUE(main.resizable && main.center && main.visible && main.decorations);
  EXPECT_FALSE(main.always_on_top || main.fullscreen || main.maximized || main.transparent);
  EXPECT_EQ(main.background.red, 0xf5);
  EXPECT_EQ(main.background.green, 0xf6);
  EXPECT_EQ(main.background.blue, 0xf4);
  EXPECT_EQ(main.background.alpha, 255);
  // Just the size is compared, so an edit that alters it needs a new number here.
  EXPECT_EQ(main.browser_args.size(), 317u);
  EXPECT_EQ(config.engine.sidecar, "binaries/xray-core");
  EXPECT_EQ(config.engine.program_name, "xray-core");
}

}  // namespace
}  // namespace vantrel::shell
