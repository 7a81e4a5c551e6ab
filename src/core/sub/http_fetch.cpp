/*
 * Performs one blocking HTTP GET through libcurl and turns status codes into readable text. A
 * request gets a fresh easy handle, and its body is gathered in a sink that lives on the stack of
 * http_get and is filled by a callback while curl_easy_perform runs. A body over the size limit
 * and a transport failure come back as errors. An HTTP error status such as 404 counts as success
 * here, so callers must look at the status themselves.
 */
#include "core/sub/http_fetch.hpp"

#include <curl/curl.h>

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

// Shared between http_get and the write callback. The body never grows past `limit`, and
// `over_limit` records that the callback itself stopped the transfer, which the libcurl error code
// alone would not tell.
struct BodySink {
  std::string body;
  std::size_t limit = 0;
  bool over_limit = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  // Compares with the room left instead of adding, so the sum cannot overflow; the subtraction
  // cannot wrap because the body never exceeds the limit. With limit 10 and 8 bytes held, a chunk
  // of 2 fits and a chunk of 3 is refused whole.
  if (bytes > sink->limit - sink->body.size()) {
    sink->over_limit = true;
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  sink->body.append(data, bytes);
  return bytes;
}

// Lower-case scheme of the URL, or nullopt when libcurl cannot parse it. No flag asks for a
// guessed scheme, so "example.com/x" also gives nullopt.
std::optional<std::string> url_scheme(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed) return std::nullopt;
  // The view need not end in a NUL, which the C interface needs.
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  std::string result = ascii_lower(scheme);
  // The string was allocated by libcurl and must go back through curl_free, after the copy above
  // is made.
  curl_free(scheme);
  return result;
}

// libcurl leaves HTTP_PROXY in upper case alone (a CGI hazard that a desktop
// program does not have); the lower-case variable wins when both are set.
std::optional<std::string> upper_case_http_proxy(std::string_view url) {
  // A nullopt scheme also differs from "http", so an unparsable URL leaves here as well.
  if (url_scheme(url) != "http") return std::nullopt;
  // Being set is enough: an empty http_proxy still keeps the upper-case variable from being used.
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

  // Starts zeroed, so an empty first byte after the transfer means libcurl left no detailed
  // message. The buffer has to stay alive for as long as the handle may write to it.
  char error_buffer[CURL_ERROR_SIZE] = {};
  BodySink sink;
  sink.limit = options.max_body_bytes;
  const std::string url_text(url);
  const std::optional<std::string> proxy = upper_case_http_proxy(url);

  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirect targets come from the server, so they are held to the same two schemes as the first
  // URL.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for timeouts, which matters when transfers run on several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  // Lets libcurl refuse early when the server announces a larger size; the sink still counts the
  // bytes for a body whose length was not announced.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(options.max_body_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  if (proxy) curl_easy_setopt(curl, CURLOPT_PROXY, proxy->c_str());

  const CURLcode code = curl_easy_perform(curl);
  // Tested before the general error, since a stop by the sink would otherwise be reported as a
  // plain write error. The message shows whole mebibytes: a limit of 10,485,760 bytes reads as 10.
  if (sink.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
    return fail(format_text(texts::kSubBodyTooLarge, options.max_body_bytes / (1024 * 1024)));
  }
  if (code != CURLE_OK) {
    return fail(error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code));
  }
  HttpResponse response;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

// Gives "HTTP 404 Not Found" for 404. A code missing from the table keeps the placeholder phrase,
// so 299 still shows its number.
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
