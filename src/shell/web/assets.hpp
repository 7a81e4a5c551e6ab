#pragma once
// The front-end files compiled into the program and the rule that maps a
// request of the page to one of them. The table is generated at build time
// (vantrel_embed_assets in cmake/VantrelEmbed.cmake); its bytes are served
// as they are, straight from the executable's read-only data.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::shell {

struct Asset {
  // The file's path in the front-end build's output folder, "/" separated,
  // with one leading "/" (e.g. "/assets/index-CvyUjejh.js").
  std::string_view path;
  std::span<const unsigned char> bytes;
};

struct AssetTable {
  std::span<const Asset> entries;

  // Exact match on the asset path; null when absent.
  const Asset* find(std::string_view asset_path) const;
};

// The front-end embedded in this program (generated source).
const AssetTable& embedded_assets();

// The asset path of a candidate: "/" or "\" separators become "/", empty and
// "." components go, one leading "/" is put in front.
std::string to_asset_path(std::string_view candidate);

// Maps the path of a request (what follows the origin, possibly with a query
// or fragment) to the file that answers it:
//   1. cut at the first "?" or "#";
//   2. drop one trailing "/", percent-decode (invalid UTF-8 replaced); an
//      empty result is "index.html", else one leading "/" is dropped;
//   3. take the first that exists of: the path, the path + ".html", the path
//      + "/index.html", "index.html".
// Null only when the table has no "/index.html".
const Asset* resolve_asset(const AssetTable& table, std::string_view request_path);

// The content type of a served file: from the bytes where they show it (PNG
// images, HTML pages), otherwise from the extension of its asset path.
std::string_view content_type_of(const Asset& asset);

}  // namespace vantrel::shell
