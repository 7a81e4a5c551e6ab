// HTTP GET through a proxy with libcurl.
#include <curl/curl.h>

#include <memory>

#include "support/engine_harness.hpp"
#include "util/format.hpp"

namespace vantrel::test {
namespace {

// libcurl may call this many times for one body, so it appends. Returning any other number than
// the bytes offered would make libcurl abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

Result<std::string> fetch_through_proxy(const std::string& url, const std::string& proxy,
                                        std::chrono::milliseconds timeout) {
  // The deleter frees the handle on each return path below.
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 &curl_easy_cleanup);
  if (!curl) return fail("curl_easy_init failed");
  std::string body;
  // Zeroed so that the message reads as empty when libcurl has no detail to add.
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, proxy.c_str());
  // An explicit empty list, or no_proxy=127.0.0.1 in the environment would
  // send the request around the proxy under test.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "");
  // Covers the whole transfer, connecting included. libcurl takes 0 as no limit.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Keeps libcurl from using signals for time-outs, which do not mix with the threads of these
  // tests.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    return fail(
        format_text("GET {} via {} failed: {} ({})", url, proxy, curl_easy_strerror(code), error));
  }
  // CURLE_OK says that the transfer worked, not that the answer was a good one: without
  // CURLOPT_FAILONERROR a 503 also arrives here, so the status is checked separately.
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return fail(format_text("GET {} via {} answered {}", url, proxy, status));
  return body;
}

}  // namespace vantrel::test
