/*
 * Builds and takes apart addresses on the program's own web origin.
 */
#include "shell/web/origin.hpp"

namespace vantrel::shell {

std::string page_url(std::string_view page, std::string_view query) {
  std::string url(kWebOrigin);
  url.push_back('/');
  url.append(page);
  if (!query.empty()) {
    url.push_back('?');
    url.append(query);
  }
  return url;
}

bool is_own_origin_url(std::string_view url) {
  if (!url.starts_with(kWebOrigin)) return false;
  // The next character decides: a "." would continue a longer host name and a ":" would start a
  // port, so a prefix match alone is not enough.
  const std::string_view rest = url.substr(kWebOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string_view request_path_of(std::string_view url) {
  // The origin's length is cut off unchecked, so test with is_own_origin_url first; substr throws
  // when `url` is shorter than the origin.
  const std::string_view rest = url.substr(kWebOrigin.size());
  return rest.empty() ? std::string_view("/") : rest;
}

}  // namespace vantrel::shell
