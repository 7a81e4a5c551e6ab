/*
 * Turns the address the page asks for into one of the embedded files and works out its content
 * type. A request is cut, decoded and expanded into candidate names; each is normalised to the
 * table's path form and looked up by exact match, and the first hit wins. Nothing touches the file
 * system, and results point into the caller's table, so they are valid only as long as its entries
 * are.
 */
#include "shell/web/assets.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace vantrel::shell {
namespace {

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Decodes "%XX" escapes; a "%" not followed by two hex digits stays as it is.
// Bytes that do not form UTF-8 are replaced with U+FFFD.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" has size 3 and passes at i = 0 (2 < 3), while
    // "%4" has size 2 and stays literal.
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto high = hex_value(text[i + 1]);
      const auto low = hex_value(text[i + 2]);
      if (high && low) {
        // For "%2F" this is 2 * 16 + 15 = 47, a "/". Decoding is a single pass, so "%2541" gives
        // "%41" and not "A".
        bytes.push_back(static_cast<char>(*high * 16 + *low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // With an explicit length, validation also rejects a zero byte, so "%00" takes the replacement
  // path as well.
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// Only `text` is lowered, so `prefix` must be given in lower case. Non-ASCII bytes compare
// unchanged, which lets the byte order mark be tested with it too.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (g_ascii_tolower(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool looks_like_html(std::string_view text) {
  const auto start = text.find_first_not_of(" \t\r\n\f");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  if (starts_with_ci(text, "\xef\xbb\xbf")) text.remove_prefix(3);
  return starts_with_ci(text, "<!doctype html") || starts_with_ci(text, "<html");
}

}  // namespace

const Asset* AssetTable::find(std::string_view asset_path) const {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Asset& asset) { return asset.path == asset_path; });
  return it == entries.end() ? nullptr : &*it;
}

// For example, "a//b\.\c" becomes "/a/b/c", and an empty candidate becomes "/". A ".." component
// is kept as an ordinary name, so it matches only an entry spelled that way.
std::string to_asset_path(std::string_view candidate) {
  std::string out;
  out.reserve(candidate.size() + 1);
  std::size_t start = 0;
  while (start <= candidate.size()) {
    std::size_t end = candidate.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = candidate.size();
    const std::string_view part = candidate.substr(start, end - start);
    if (!part.empty() && part != ".") {
      out.push_back('/');
      out.append(part);
    }
    start = end + 1;
  }
  if (out.empty()) out = "/";
  return out;
}

const Asset* resolve_asset(const AssetTable& table, std::string_view request_path) {
  // Cutting comes before decoding, so an escaped "%3F" ends up as a "?" in the name and does not
  // start a query.
  const auto cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // "/settings/" has become "settings" by now and tries "/settings", "/settings.html",
  // "/settings/index.html" and "/index.html". The last one makes an unknown path answer with the
  // entry page.
  const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html",
                                                 "index.html"};
  for (const auto& candidate : candidates) {
    if (const Asset* asset = table.find(to_asset_path(candidate))) return asset;
  }
  return nullptr;
}

std::string_view content_type_of(const Asset& asset) {
  static constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto& bytes = asset.bytes;
  if (bytes.size() >= sizeof kPngSignature &&
      std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0) {
    return "image/png";
  }
  // Only the first 512 bytes are examined for markup, however large the file is.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                              std::min<std::size_t>(bytes.size(), 512));
  if (looks_like_html(text)) return "text/html";

  struct Extension {
    std::string_view suffix;
    std::string_view type;
  };
  static constexpr Extension kByExtension[] = {
      {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},
  };
  // The comparison is case-sensitive, and a path with none of these endings falls through to the
  // generic binary type.
  for (const auto& [suffix, type] : kByExtension) {
    if (ends_with(asset.path, suffix)) return type;
  }
  return "application/octet-stream";
}

}  // namespace vantrel::shell
