#include "core/http/http_fetch.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/http/name_cache.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"

namespace vantrel {
namespace {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct BodySink {
  std::string body;
  std::size_t limit = 0;
  bool over_limit = false;
  // Descriptor mode (FetchOptions::body_fd).
  int fd = -1;
  CURL* curl = nullptr;
  const std::function<void(long)>* on_head = nullptr;
  bool discard = false;  // the current hop is a redirect
  bool stop_at_failing_status = false;
  long stopped_status = 0;  // the final status the transfer was ended at
  bool saw_location = false;
  std::uint64_t total = 0;
  int write_errno = 0;
};

// Writes the part of `data` that still fits under the limit; the rest is
// only counted.
std::size_t write_body_to_fd(BodySink& sink, const char* data, std::size_t bytes) {
  if (sink.discard) return bytes;
  std::size_t room = sink.total < sink.limit ? sink.limit - sink.total : 0;
  std::size_t keep = bytes < room ? bytes : room;
  sink.total += bytes;
  while (keep > 0) {
    const ssize_t wrote = ::write(sink.fd, data, keep);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      sink.write_errno = errno;
      return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
    }
    data += wrote;
    keep -= static_cast<std::size_t>(wrote);
  }
  return bytes;
}

// At the blank line that ends a head: a 1xx head is interim, a 3xx with a
// Location is a hop to follow; any other head is the final answer's.
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  // libcurl fills in the redirect URL only after the transfer, so the
  // Location header is noticed here.
  if (line.starts_with("HTTP/")) sink->saw_location = false;
  if (ascii_lower(line.substr(0, 9)) == "location:") sink->saw_location = true;
  if (line != "\r\n" && line != "\n") return bytes;
  long status = 0;
  curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
  // 0: no server's head (a proxy's answer to CONNECT, which is suppressed).
  if (status == 0 || status / 100 == 1) return bytes;
  sink->discard = status / 100 == 3 && sink->saw_location;
  if (sink->discard) return bytes;
  if (sink->on_head != nullptr && *sink->on_head) (*sink->on_head)(status);
  if (sink->stop_at_failing_status && (status < 200 || status > 299)) {
    sink->stopped_status = status;
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  return bytes;
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  if (sink->fd >= 0) return write_body_to_fd(*sink, data, bytes);
  if (bytes > sink->limit - sink->body.size()) {
    sink->over_limit = true;
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  sink->body.append(data, bytes);
  return bytes;
}

// The URL parsed strictly: no scheme is guessed for a bare "host/path", which
// libcurl would otherwise fetch as http. Errors are libcurl's URL texts, which
// never repeat the URL.
Result<std::unique_ptr<CURLU, CurlUrlDeleter>> parse_absolute_url(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed) return fail("failed to initialise the URL parser");
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
      code != CURLUE_OK) {
    return fail(curl_url_strerror(code));
  }
  return parsed;
}

// Gives the scheme in lower case so that callers can compare it directly, or an empty string when
// it cannot be read. libcurl allocates the text, so it must be given back with curl_free.
std::string url_scheme(CURLU* url) {
  char* scheme = nullptr;
  if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return {};
  std::string result = ascii_lower(scheme);
  curl_free(scheme);
  return result;
}

// libcurl leaves HTTP_PROXY in upper case alone (a CGI hazard that a desktop
// program does not have); the lower-case variable wins when both are set.
// Chosen again for every hop, so a redirect to https does not inherit it.
std::optional<std::string> upper_case_http_proxy(CURLU* url) {
  if (url_scheme(url) != "http") return std::nullopt;
  // A lower-case variable that is set but empty also counts as set, so HTTP_PROXY is then left
  // out. An empty HTTP_PROXY counts as not set.
  if (const char* lower = std::getenv("http_proxy"); lower != nullptr) return std::nullopt;
  const char* upper = std::getenv("HTTP_PROXY");
  if (upper == nullptr || *upper == '\0') return std::nullopt;
  return std::string(upper);
}

std::string url_host(CURLU* url) {
  char* host = nullptr;
  if (curl_url_get(url, CURLUPART_HOST, &host, 0) != CURLUE_OK) return {};
  std::string result = host;
  curl_free(host);
  return result;
}

// Literal loopback addresses only; a name could resolve anywhere.
bool is_loopback_host(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Whether a proxy variable of the environment could serve some request:
// libcurl's own (http_proxy, https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY)
// and HTTP_PROXY, which upper_case_http_proxy passes on.
bool environment_names_a_proxy() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// A host that libcurl would hand to the system resolver: a name of ASCII
// letters, digits, '-', '_' and '.', not an address literal, not ending in
// a dot, not "localhost" or below it (libcurl answers those itself).
bool is_plain_host_name(const std::string& host) {
  if (host.empty() || host.back() == '.') return false;
  for (const char c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return false;
  const std::string lower = ascii_lower(host);
  return lower != "localhost" && !lower.ends_with(".localhost");
}

// The CURLOPT_RESOLVE entry that hands libcurl the addresses of this hop's
// host, looked up in `names`; nothing when libcurl looks the host up itself
// (see FetchOptions::names). "+": libcurl keeps the entry only as long as
// one of its own look-ups.
Result<std::optional<std::string>> resolve_entry(CURLU* url, NameCache* names, bool proxied,
                                                 std::chrono::steady_clock::time_point deadline) {
  if (names == nullptr || proxied || environment_names_a_proxy()) return std::nullopt;
  const std::string host = ascii_lower(url_host(url));
  if (!is_plain_host_name(host)) return std::nullopt;
  char* port = nullptr;
  if (curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string entry = "+" + host + ":" + port + ":";
  curl_free(port);
  auto addresses = names->resolve(host, deadline);
  if (!addresses) return std::unexpected(addresses.error());
  for (std::size_t i = 0; i < addresses->size(); ++i) {
    const std::string& address = (*addresses)[i];
    // A scoped address does not fit the entry: libcurl looks the name up.
    if (address.find('%') != std::string::npos) return std::nullopt;
    if (i > 0) entry += ",";
    entry += address.find(':') != std::string::npos ? "[" + address + "]" : address;
  }
  return entry;
}

// This thread's handle, with every option back at its default. Reused
// because a handle keeps the certificate store it has loaded: loading it
// again costs more CPU than a short request does, and the geo lookups of a
// long node list make thousands of requests.
CURL* thread_handle() {
  thread_local std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
  if (handle) curl_easy_reset(handle.get());
  return handle.get();
}

// is_hashed_authority_folder, looked at once per folder.
bool seen_hashed_folder(const char* folder) {
  static std::mutex mutex;
  static std::map<std::string, bool> seen;
  std::lock_guard lock(mutex);
  const auto [found, added] = seen.try_emplace(folder, false);
  if (added) found->second = is_hashed_authority_folder(folder);
  return found->second;
}

// Where the trusted authorities come from. Debian's libcurl names both a
// bundle file and the hashed folder by default, and then loads the whole
// bundle for every TLS connection (about 40 ms of CPU with OpenSSL 3, more
// when several threads load at once, against a few for a failing request).
// The folder alone holds the same authorities and is read lazily: a
// connection reads only the issuers its peer's chain names, and one that
// fails before the peer's certificate reads nothing. Without a usable
// folder, the bundle alone, which libcurl then keeps per handle. A caller's
// file is the one source (libcurl keeps it per handle too).
void choose_authorities(CURL* curl, const std::string& ca_file) {
  if (!ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    return;
  }
  char* folder = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder) == CURLE_OK && folder != nullptr &&
      seen_hashed_folder(folder)) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    return;
  }
  char* bundle = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle != nullptr &&
      ::access(bundle, R_OK) == 0) {
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
}

}  // namespace

Result<HttpResponse> http_get(std::string_view url, const FetchOptions& options) {
  CURL* curl = thread_handle();
  if (curl == nullptr) return fail("failed to initialise the HTTP client");

  char error_buffer[CURL_ERROR_SIZE] = {};
  BodySink sink;
  sink.limit = options.max_body_bytes;
  sink.fd = options.body_fd;
  sink.curl = curl;
  sink.on_head = &options.on_head;
  sink.stop_at_failing_status = options.stop_at_failing_status;

  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (options.body_fd < 0) {
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options.max_body_bytes));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  choose_authorities(curl, options.ca_file);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
  // Only the server's heads reach read_header, never a proxy's CONNECT answer.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (options.proxy) {
    // The caller's proxy serves every host: an empty exception list keeps
    // NO_PROXY from sending some requests around it.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  }

  // Redirects are followed here rather than by libcurl so that each hop gets
  // the proxy its own scheme asks for; one deadline covers every hop.
  const auto deadline = std::chrono::steady_clock::now() + options.total_timeout;
  // The hop's addresses for libcurl; it reads the list at the next perform,
  // and the next request resets the handle before its own.
  std::unique_ptr<curl_slist, CurlListDeleter> resolve_list;
  std::string target(url);
  bool was_https = false;
  for (long redirects = 0;; ++redirects) {
    auto parsed = parse_absolute_url(target);
    if (!parsed) return std::unexpected(parsed.error());
    if (options.https_unless_loopback) {
      const std::string scheme = url_scheme(parsed->get());
      const bool https = scheme == "https";
      const bool loopback_http =
          scheme == "http" && !was_https && is_loopback_host(url_host(parsed->get()));
      if (!https && !loopback_http) {
        return fail(std::string(texts::kHttpsRequired));
      }
      was_https = was_https || https;
    }
    const std::optional<std::string> proxy =
        options.proxy ? options.proxy : upper_case_http_proxy(parsed->get());
    auto entry = resolve_entry(parsed->get(), options.names.get(), proxy.has_value(), deadline);
    if (!entry) return std::unexpected(entry.error());
    resolve_list.reset(*entry ? curl_slist_append(nullptr, (*entry)->c_str()) : nullptr);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("Operation timed out before the redirect was followed");

    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve_list.get());
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    // nullptr: libcurl's own reading of the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : nullptr);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    sink.body.clear();
    sink.total = 0;
    sink.discard = false;
    error_buffer[0] = '\0';

    const CURLcode code = curl_easy_perform(curl);
    if (sink.stopped_status != 0) {
      HttpResponse response;
      response.status = sink.stopped_status;
      return response;
    }
    if (sink.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
      return fail(format_text(texts::kSubBodyTooLarge, options.max_body_bytes / (1024 * 1024)));
    }
    if (sink.write_errno != 0) return fail(os_error_text(sink.write_errno));
    if (code != CURLE_OK) {
      return fail(error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code));
    }
    HttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char* location = nullptr;
    if (response.status / 100 == 3 &&
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      if (redirects == options.max_redirects) {
        return fail(format_text("Maximum ({}) redirects followed", options.max_redirects));
      }
      target = location;
      continue;
    }
    response.body = std::move(sink.body);
    response.body_bytes = sink.fd >= 0 ? sink.total : response.body.size();
    return response;
  }
}

bool is_hashed_authority_folder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool hashed = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() == 10 && name.ends_with(".0") &&
        name.substr(0, 8).find_first_not_of("0123456789abcdef") == std::string_view::npos) {
      hashed = true;
      break;
    }
  }
  ::closedir(dir);
  return hashed;
}

Result<std::string> check_proxy_url(std::string_view text) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed) return fail("failed to initialise the URL parser");
  const std::string url(text);
  // The flag lets the parser accept schemes that libcurl cannot fetch from. Without it the socks
  // schemes would be refused here, although they are valid for a proxy; the list below then
  // narrows the choice.
  if (const CURLUcode code =
          curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return fail(curl_url_strerror(code));
  }
  const std::string scheme = url_scheme(parsed.get());
  constexpr std::string_view kSchemes[] = {"http",    "https",  "socks4",
                                           "socks4a", "socks5", "socks5h"};
  bool known = false;
  for (std::string_view accepted : kSchemes) known = known || scheme == accepted;
  if (!known) return fail("Unsupported proxy scheme");
  char* host = nullptr;
  const bool has_host = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                        host != nullptr && *host != '\0';
  curl_free(host);
  if (!has_host) return fail(curl_url_strerror(CURLUE_NO_HOST));
  return url;
}

std::string http_status_text(long status) {
  struct Phrase {
    long code;
    std::string_view text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  std::string_view phrase = "<unknown status code>";
  for (const Phrase& entry : kPhrases) {
    if (entry.code == status) phrase = entry.text;
  }
  return format_text("HTTP {} {}", status, phrase);
}

}  // namespace vantrel
