#pragma once
// The public IP-information services: which request each one gets, how its
// answer is read, and what counts as a failure. Two request forms: the
// exit-IP request (the address the request itself came from, with its
// location where the service gives one) and the per-address request (the
// location of a named address).
//
// Every operation gives a result or nothing, silently: no error text, no log
// line, no retry. Nothing here logs a URL, a proxy or an answer body. The
// requests are blocking HTTP calls through the caller's client options (its
// time-out and proxy); callers run them on the runtime's probe pool. Any
// thread; nothing is shared or locked.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_fetch.hpp"
#include "json/value.hpp"
#include "records/geo_info.hpp"

namespace vantrel {

// The base address (scheme and host, optionally a port and a path prefix,
// no trailing slash) of each service. The defaults are the public services;
// tests point them at local servers.
struct IpServiceAddresses {
  // Plain HTTP; names the wanted fields and asks for "zh-CN" names.
  std::string field_filter = "http://ip-api.com";
  // Fails an answer that holds the key "error".
  std::string error_flag = "https://ipapi.co";
  // Gives the country as a two-letter code.
  std::string code_only = "https://ipinfo.io";
  // Gives the exit IP only.
  std::string ip_echo = "https://api.ipify.org";
};

// The answer of one exit-IP request.
struct ExitIpAnswer {
  std::string ip;                     // trimmed, never empty
  std::optional<GeoInfo> location{};  // display names (zh_place_names)

  friend bool operator==(const ExitIpAnswer&, const ExitIpAnswer&) = default;
};

// The URLs of the requests. A per-address URL is nothing for an address
// that cannot be one path segment: empty, "." or ".." (a URL parser would
// remove the segment and turn the request into the exit-IP request).
std::string fields_exit_url(const IpServiceAddresses& services);
std::string error_flag_exit_url(const IpServiceAddresses& services);
std::string code_only_exit_url(const IpServiceAddresses& services);
std::string ip_echo_exit_url(const IpServiceAddresses& services);
std::optional<std::string> fields_lookup_url(const IpServiceAddresses& services,
                                             std::string_view address);
std::optional<std::string> error_flag_lookup_url(const IpServiceAddresses& services,
                                                 std::string_view address);
std::optional<std::string> code_only_lookup_url(const IpServiceAddresses& services,
                                                std::string_view address);

// The address as one path segment: ASCII letters, digits and "-._~:@!$&'()*+,;="
// pass, every other byte is percent-encoded.
std::string percent_encode_segment(std::string_view address);

// The answer readers, over a parsed body. Keys are read from the top-level
// object only and count only as JSON strings.
std::optional<ExitIpAnswer> read_fields_exit(const json::Value& answer);
std::optional<ExitIpAnswer> read_error_flag_exit(const json::Value& answer);
std::optional<ExitIpAnswer> read_code_only_exit(const json::Value& answer);
std::optional<ExitIpAnswer> read_ip_echo_exit(const json::Value& answer);
std::optional<GeoInfo> read_fields_lookup(const json::Value& answer);
std::optional<GeoInfo> read_error_flag_lookup(const json::Value& answer);
std::optional<GeoInfo> read_code_only_lookup(const json::Value& answer);

// The longest answer read from a service. They answer well under 4 KiB; a
// longer body is cut off while it arrives and counts as a failure, so a
// hostile or broken service costs a bounded read.
inline constexpr std::size_t kMaxIpServiceAnswerBytes = 64u * 1024;

// A body decoded as UTF-8 (invalid sequences replaced) and parsed as one
// JSON value by the strict reader (its member index keeps an object of many
// keys linear; its nesting limit holds); nothing when it is not JSON or is
// longer than kMaxIpServiceAnswerBytes.
std::optional<json::Value> parse_answer_body(std::string_view body);

// GET, status 200..299 required, body (at most kMaxIpServiceAnswerBytes)
// parsed. Nothing on any failure.
std::optional<json::Value> fetch_json(const FetchOptions& client, const std::string& url);

// The exit-IP requests.
std::optional<ExitIpAnswer> probe_fields_service(const IpServiceAddresses& services,
                                                 const FetchOptions& client);
std::optional<ExitIpAnswer> probe_error_flag_service(const IpServiceAddresses& services,
                                                     const FetchOptions& client);
std::optional<ExitIpAnswer> probe_code_only_service(const IpServiceAddresses& services,
                                                    const FetchOptions& client);
std::optional<ExitIpAnswer> probe_ip_echo_service(const IpServiceAddresses& services,
                                                  const FetchOptions& client);

// The per-address requests; their answer status is not looked at.
std::optional<GeoInfo> lookup_ip_fields_service(const IpServiceAddresses& services,
                                                const FetchOptions& client,
                                                std::string_view address);
// The error-flag service, then the code-only service; the first record wins.
std::optional<GeoInfo> lookup_ip_fallback_services(const IpServiceAddresses& services,
                                                   const FetchOptions& client,
                                                   std::string_view address);

}  // namespace vantrel
