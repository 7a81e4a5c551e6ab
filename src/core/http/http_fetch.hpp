#pragma once
// One HTTP(S) GET for the subscription refresh, the network probes and the
// self-update, through libcurl.
//
// The URL must be absolute with an http or https scheme (no scheme is guessed),
// and so must every redirect (so a server cannot send us to file: or another
// scheme). Redirects are followed hop by hop, each hop with the proxy of its
// own scheme, all within the one time limit. TLS peers and host
// names are verified. The client sets no header of its own. A proxy comes only
// from the environment: libcurl reads http_proxy, https_proxy/HTTPS_PROXY,
// all_proxy/ALL_PROXY and no_proxy/NO_PROXY itself; HTTP_PROXY in upper case
// is honoured here for http URLs when http_proxy is not set. Error texts are
// libcurl's and never hold the URL (it may carry a token).
//
// An explicit proxy (FetchOptions::proxy) replaces the environment for one
// call.
//
// Thread: any. Each thread reuses one handle, with its open connections and
// the authorities it has loaded. The system's authorities are read from the
// hashed folder as a connection needs them, never as a whole bundle. Host
// names of direct requests are looked up in FetchOptions::names when the
// caller gives one (shared by all threads, see name_cache.hpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel {

class NameCache;

struct FetchOptions {
  // Connection, response and body together.
  std::chrono::milliseconds total_timeout{20'000};
  std::size_t max_body_bytes = 32u * 1024 * 1024;
  long max_redirects = 10;
  // When set, every request and redirect hop goes through this proxy and the
  // proxy environment variables (NO_PROXY included) play no part. Give a URL
  // that check_proxy_url accepted.
  std::optional<std::string> proxy{};
  // A PEM file of trusted authorities in place of the system's (tests).
  std::string ca_file{};
  // Every hop must be https, or plain http to a literal loopback address
  // (127.0.0.0/8, ::1) before any https hop, so a redirect never leaves
  // https. A refused hop fails with texts::kHttpsRequired.
  bool https_unless_loopback = false;
  // When >= 0, the final body goes to this descriptor (at its current
  // offset) instead of HttpResponse::body: the first max_body_bytes bytes
  // are written, later ones only counted in HttpResponse::body_bytes, so the
  // caller can tell the real length without storing it. Redirect bodies are
  // not written.
  int body_fd = -1;
  // Called once the final answer's head has arrived (never for a redirect
  // or an interim 1xx head), before its body; a failure after it is a
  // failure of the body.
  std::function<void(long status)> on_head;
  // When set, a final head whose status is outside 200-299 ends the request
  // as it arrives: the answer is that status with no body, however long the
  // body would have taken (or never come). Redirect and interim heads are
  // not judged.
  bool stop_at_failing_status = false;
  // Where the host of a hop that no proxy serves is looked up, when set;
  // otherwise libcurl looks it up itself. Address literals and "localhost"
  // are libcurl's either way, and so is every name while a proxy variable
  // of the environment is set (a proxy resolves its targets itself).
  std::shared_ptr<NameCache> names{};
};

struct HttpResponse {
  long status = 0;
  std::string body;  // the bytes as received
  // Length of the final body in bytes, also those not written to body_fd.
  std::uint64_t body_bytes = 0;
};

// Any final status is a response; only transport failures are errors. A body
// over the limit fails with texts::kSubBodyTooLarge.
Result<HttpResponse> http_get(std::string_view url, const FetchOptions& options = {});

// Whether the client can use `text` as a proxy URL: an absolute URL with a
// host and a scheme of http, https, socks4, socks4a, socks5 or socks5h.
// Gives the text unchanged; the error is libcurl's URL text (never the URL,
// which may hold a user name and password).
Result<std::string> check_proxy_url(std::string_view text);

// Whether `folder` holds authorities in OpenSSL's hashed form (a file named
// by eight lower-case hex digits of a name's hash and ".0"), so that a TLS
// connection can read just the issuers it needs from it.
bool is_hashed_authority_folder(const std::string& folder);

// "HTTP 404 Not Found"; a code without a registered phrase shows
// "<unknown status code>".
std::string http_status_text(long status);

}  // namespace vantrel
