#pragma once
// The one origin the front-end is served from: our own URI scheme on the
// host "localhost". Pages, navigations and bridge calls are accepted only
// from it.

#include <string>
#include <string_view>

namespace vantrel::shell {

inline constexpr std::string_view kWebScheme = "vantrel";
inline constexpr std::string_view kWebOrigin = "vantrel://localhost";
// The page's calls to the back-end are POSTs to this path of the origin; it
// serves nothing else.
inline constexpr std::string_view kBridgePath = "/bridge";

// "vantrel://localhost/<page>[?<query>]".
std::string page_url(std::string_view page, std::string_view query);

// True when `url` lies on our origin: it starts with the origin text and goes
// on with "/", "?", "#" or nothing (no port, no user, no other host).
bool is_own_origin_url(std::string_view url);

// What follows the origin in `url` (path, query and fragment); "/" when
// nothing does. `url` must lie on our origin.
std::string_view request_path_of(std::string_view url);

}  // namespace vantrel::shell
