/*
 * Fetches one URL over HTTP or HTTPS with libcurl, checks proxy URLs and words status codes.
 * http_get keeps one handle for the whole call and walks the redirects in its own loop: each pass
 * parses the target, picks the proxy, gives libcurl the time that is left and performs one
 * request. The body arrives through write_body into a BodySink on the stack, which enforces the
 * size limit. The loop ends with the first answer that names no further address, or with an error.
 */
#include "core/http/http_fetch.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "texts.hpp"
#include "util/format.hpp"
#include "util/text.hpp"

namespace vantrel {
namespace {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// Collects one body for write_body. The body never grows past the limit, and over_limit tells a
// stop for size apart from other write errors.
struct BodySink {
  std::string body;
  std::size_t limit = 0;
  bool over_limit = false;
};

// The libcurl write callback, called once for each piece of the body. Returning fewer bytes than
// were offered is how it aborts the transfer.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  // Comparing with the room left avoids a sum that could overflow, and the subtraction cannot wrap
  // because the body is never longer than the limit. With a limit of 10 and 8 bytes held, a piece
  // of 2 still fits and a piece of 3 stops the transfer.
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

}  // namespace

Result<HttpResponse> http_get(std::string_view url, const FetchOptions& options) {
  std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
  if (!handle) return fail("failed to initialise the HTTP client");
  CURL* curl = handle.get();

  char error_buffer[CURL_ERROR_SIZE] = {};
  BodySink sink;
  sink.limit = options.max_body_bytes;

  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  // Set on the handle, so it binds every hop: a redirect to another scheme fails in
  // curl_easy_perform even if its URL parses.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its time-outs, which is needed because calls may run on
  // several threads at once.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Lets libcurl refuse a body by its announced length, before the data is read. write_body is
  // still needed for bodies whose length is not announced.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(options.max_body_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  if (options.proxy) {
    // The caller's proxy serves every host: an empty exception list keeps
    // NO_PROXY from sending some requests around it.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  }

  // Redirects are followed here rather than by libcurl so that each hop gets
  // the proxy its own scheme asks for; one deadline covers every hop.
  const auto deadline = std::chrono::steady_clock::now() + options.total_timeout;
  std::string target(url);
  for (long redirects = 0;; ++redirects) {
    auto parsed = parse_absolute_url(target);
    if (!parsed) return std::unexpected(parsed.error());
    // Worked out and set on every pass, also when there is none, because the handle is reused and
    // would otherwise keep the proxy of the hop before.
    const std::optional<std::string> proxy =
        options.proxy ? options.proxy : upper_case_http_proxy(parsed->get());
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Must come before CURLOPT_TIMEOUT_MS is set, because libcurl reads 0 there as no limit at
    // all. The cast drops fractions, so 0.4 ms left counts as 0 and ends the call here.
    if (left.count() <= 0) return fail("Operation timed out before the redirect was followed");

    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    // nullptr: libcurl's own reading of the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : nullptr);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    // Drops the body of the redirect answer just followed, so each hop has the full size limit and
    // only the last body is returned. The error text is cleared so that an old message cannot be
    // reported for a new failure.
    sink.body.clear();
    error_buffer[0] = '\0';

    const CURLcode code = curl_easy_perform(curl);
    // Checked before the general error, since a stop by write_body shows up as a plain write
    // error. The message gives the limit in whole MiB: the default 33,554,432 bytes reads as 32.
    if (sink.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
      return fail(format_text(texts::kSubBodyTooLarge, options.max_body_bytes / (1024 * 1024)));
    }
    if (code != CURLE_OK) {
      // The buffer holds the more exact message; the general text for the code is used when
      // libcurl left the buffer empty.
      return fail(error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code));
    }
    HttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char* location = nullptr;
    // A 3xx answer without a redirect address, such as 304, is an ordinary response and is
    // returned below.
    if (response.status / 100 == 3 &&
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      // With the default of 10, ten redirects are followed and the eleventh is an error; with 0
      // the first one is.
      if (redirects == options.max_redirects) {
        return fail(format_text("Maximum ({}) redirects followed", options.max_redirects));
      }
      // Copied at once, because the text belongs to the handle and the next request replaces it.
      target = location;
      continue;
    }
    response.body = std::move(sink.body);
    return response;
  }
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
