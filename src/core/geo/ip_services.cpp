/*
 * Builds request URLs for four IP-information services, sends them through http_get and turns the
 * JSON answers into an exit IP, a location or nothing. Each probe or lookup runs the same path:
 * URL builder, fetch under a size cap, strict parse, then the reader that knows that service's
 * keys. Exit probes go through fetch_json and need a 2xx status, while per-address lookups take a
 * body of any status and let the reader judge it. The readers share the small helpers below, so
 * the services differ only in key names and in their test for a failed answer. No state is kept
 * between calls.
 */
#include "core/geo/ip_services.hpp"

#include <algorithm>

#include "core/geo/place_names.hpp"
#include "json/strict_reader.hpp"
#include "util/text.hpp"

namespace vantrel {
namespace {

// The string under `key` of a top-level object; nothing for a missing key or
// another type.
std::optional<std::string_view> text_of(const json::Value& answer, std::string_view key) {
  // The returned view points into `answer`, so it is valid only while that value lives unchanged.
  const auto found = answer.find(key);
  if (found == answer.end() || !found->is_string()) return std::nullopt;
  return std::string_view(found->get_ref<const std::string&>());
}

// For optional fields: a missing key, a non-string and an empty string all come out as empty text.
std::string_view text_or_empty(const json::Value& answer, std::string_view key) {
  return text_of(answer, key).value_or(std::string_view{});
}

// The readers test this before any key look-up, so the helpers above and below only meet objects.
// An empty object counts as no answer.
bool usable_object(const json::Value& answer) { return answer.is_object() && !answer.empty(); }

// Presence alone counts, whatever the type: {"error": false} has the key, although text_of would
// give nothing for it.
bool has_key(const json::Value& answer, std::string_view key) {
  return answer.find(key) != answer.end();
}

bool status_is_success(const json::Value& answer) {
  const auto status = text_of(answer, "status");
  return status && *status == "success";
}

// Text that is blank after trimming counts as no IP. The result is a copy, so it outlives the
// parsed answer.
std::optional<std::string> exit_ip(const json::Value& answer, std::string_view key) {
  const auto ip = text_of(answer, key);
  if (!ip) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*ip);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A location needs a country string of at least one character as received.
std::optional<GeoInfo> location(const json::Value& answer, std::string_view country_key,
                                std::string_view city_key, std::string_view code_key) {
  const auto country = text_of(answer, country_key);
  if (!country || country->empty()) return std::nullopt;
  // City and code may be missing and are then passed on as empty text; only the country decides
  // whether there is a location.
  return zh_place_names(*country, text_or_empty(answer, city_key), text_or_empty(answer, code_key));
}

// The IP is required and the location is not: an answer with an IP but no country still succeeds,
// with an empty location.
std::optional<ExitIpAnswer> exit_answer(const json::Value& answer, std::string_view ip_key,
                                        std::string_view country_key, std::string_view city_key,
                                        std::string_view code_key) {
  auto ip = exit_ip(answer, ip_key);
  if (!ip) return std::nullopt;
  return ExitIpAnswer{std::move(*ip), location(answer, country_key, city_key, code_key)};
}

// '/', '?', '#' and '%' are not in the kept set, so an address cannot add a path level, a query or
// a fragment to the URL. ':' is kept, which leaves plain IPv6 text unchanged.
bool is_segment_byte(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kKept = "-._~:@!$&'()*+,;=";
  return kKept.find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<std::string> segment_of(std::string_view address) {
  // Encoding would not help with the dot forms, because percent_encode_segment keeps '.', so they
  // are refused before it.
  if (address.empty() || address == "." || address == "..") return std::nullopt;
  return percent_encode_segment(address);
}

// The caller's client with the answer size capped: a longer body is not
// read to its end.
FetchOptions capped(const FetchOptions& client) {
  FetchOptions options = client;
  // A smaller limit of the caller stays in force: 10 KiB remains 10 KiB, while 1 MiB becomes 64
  // KiB.
  options.max_body_bytes = std::min(options.max_body_bytes, kMaxIpServiceAnswerBytes);
  return options;
}

// Differs from fetch_json only in ignoring the status. The body must arrive in memory: with a
// body_fd set in the client, http_get leaves response->body empty and the parse gives nothing.
std::optional<json::Value> fetch_any_status(const FetchOptions& client, const std::string& url) {
  auto response = http_get(url, capped(client));
  if (!response) return std::nullopt;
  return parse_answer_body(response->body);
}

}  // namespace

std::string percent_encode_segment(std::string_view address) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(address.size());
  for (const char byte : address) {
    // Where char is signed, a byte from 0x80 up is negative and its shift would index outside
    // kHex; unsigned, both halves stay within 0..15.
    const auto c = static_cast<unsigned char>(byte);
    if (is_segment_byte(c)) {
      out.push_back(byte);
    } else {
      // '%' itself is byte 0x25: 0x25 >> 4 is 2 and 0x25 & 0x0F is 5, so "a%b" becomes "a%25b".
      // Text that is already encoded is therefore encoded again.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string fields_exit_url(const IpServiceAddresses& services) {
  // The field list has to cover the keys read_fields_exit reads; without "status" in the answer,
  // that reader rejects it.
  return services.field_filter + "/json/?fields=status,query,country,city,countryCode&lang=zh-CN";
}
std::string error_flag_exit_url(const IpServiceAddresses& services) {
  return services.error_flag + "/json/";
}
std::string code_only_exit_url(const IpServiceAddresses& services) {
  return services.code_only + "/json";
}
std::string ip_echo_exit_url(const IpServiceAddresses& services) {
  return services.ip_echo + "/?format=json";
}

std::optional<std::string> fields_lookup_url(const IpServiceAddresses& services,
                                             std::string_view address) {
  auto segment = segment_of(address);
  if (!segment) return std::nullopt;
  // "query" is not requested here, since read_fields_lookup does not read the IP.
  return services.field_filter + "/json/" + *segment +
         "?fields=status,country,city,countryCode&lang=zh-CN";
}
std::optional<std::string> error_flag_lookup_url(const IpServiceAddresses& services,
                                                 std::string_view address) {
  auto segment = segment_of(address);
  if (!segment) return std::nullopt;
  return services.error_flag + "/" + *segment + "/json/";
}
std::optional<std::string> code_only_lookup_url(const IpServiceAddresses& services,
                                                std::string_view address) {
  auto segment = segment_of(address);
  if (!segment) return std::nullopt;
  return services.code_only + "/" + *segment + "/json";
}

std::optional<ExitIpAnswer> read_fields_exit(const json::Value& answer) {
  // The status must be exactly "success"; a missing or differently cased one fails the answer even
  // when an IP is present.
  if (!usable_object(answer) || !status_is_success(answer)) return std::nullopt;
  return exit_answer(answer, "query", "country", "city", "countryCode");
}

std::optional<ExitIpAnswer> read_error_flag_exit(const json::Value& answer) {
  if (!usable_object(answer) || has_key(answer, "error")) return std::nullopt;
  return exit_answer(answer, "ip", "country_name", "city", "country_code");
}

std::optional<ExitIpAnswer> read_code_only_exit(const json::Value& answer) {
  if (!usable_object(answer)) return std::nullopt;
  // The country is a code: it serves as the country text and the code text.
  return exit_answer(answer, "ip", "country", "city", "country");
}

std::optional<ExitIpAnswer> read_ip_echo_exit(const json::Value& answer) {
  if (!usable_object(answer)) return std::nullopt;
  auto ip = exit_ip(answer, "ip");
  if (!ip) return std::nullopt;
  return ExitIpAnswer{std::move(*ip), std::nullopt};
}

std::optional<GeoInfo> read_fields_lookup(const json::Value& answer) {
  if (!usable_object(answer) || !status_is_success(answer)) return std::nullopt;
  return location(answer, "country", "city", "countryCode");
}

std::optional<GeoInfo> read_error_flag_lookup(const json::Value& answer) {
  if (!usable_object(answer) || has_key(answer, "error")) return std::nullopt;
  return location(answer, "country_name", "city", "country_code");
}

std::optional<GeoInfo> read_code_only_lookup(const json::Value& answer) {
  // There is no failure marker to test here: an error object simply has no country string, and
  // location() then gives nothing.
  if (!usable_object(answer)) return std::nullopt;
  return location(answer, "country", "city", "country");
}

std::optional<json::Value> parse_answer_body(std::string_view body) {
  // Measured on the raw bytes, before decoding, which can lengthen the text when it replaces
  // invalid sequences. Exactly 64 KiB still passes.
  if (body.size() > kMaxIpServiceAnswerBytes) return std::nullopt;
  auto document = json::parse_strict(decode_utf8_lossy(body));
  if (!document) return std::nullopt;
  return std::move(document->value);
}

std::optional<json::Value> fetch_json(const FetchOptions& client, const std::string& url) {
  auto response = http_get(url, capped(client));
  // http_get has already followed redirects, so this is the status of the last hop.
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  return parse_answer_body(response->body);
}

std::optional<ExitIpAnswer> probe_fields_service(const IpServiceAddresses& services,
                                                 const FetchOptions& client) {
  const auto answer = fetch_json(client, fields_exit_url(services));
  return answer ? read_fields_exit(*answer) : std::nullopt;
}

std::optional<ExitIpAnswer> probe_error_flag_service(const IpServiceAddresses& services,
                                                     const FetchOptions& client) {
  const auto answer = fetch_json(client, error_flag_exit_url(services));
  return answer ? read_error_flag_exit(*answer) : std::nullopt;
}

std::optional<ExitIpAnswer> probe_code_only_service(const IpServiceAddresses& services,
                                                    const FetchOptions& client) {
  const auto answer = fetch_json(client, code_only_exit_url(services));
  return answer ? read_code_only_exit(*answer) : std::nullopt;
}

std::optional<ExitIpAnswer> probe_ip_echo_service(const IpServiceAddresses& services,
                                                  const FetchOptions& client) {
  const auto answer = fetch_json(client, ip_echo_exit_url(services));
  return answer ? read_ip_echo_exit(*answer) : std::nullopt;
}

std::optional<GeoInfo> lookup_ip_fields_service(const IpServiceAddresses& services,
                                                const FetchOptions& client,
                                                std::string_view address) {
  const auto url = fields_lookup_url(services, address);
  // An address that cannot be a path segment ends here, before any request is sent.
  if (!url) return std::nullopt;
  const auto answer = fetch_any_status(client, *url);
  return answer ? read_fields_lookup(*answer) : std::nullopt;
}

// The requests run one after the other, and http_get starts a new deadline for each, so a call can
// take up to about twice the client's total time-out.
std::optional<GeoInfo> lookup_ip_fallback_services(const IpServiceAddresses& services,
                                                   const FetchOptions& client,
                                                   std::string_view address) {
  if (const auto url = error_flag_lookup_url(services, address)) {
    if (const auto answer = fetch_any_status(client, *url)) {
      // Any failure of the first service, be it the transfer, the parse or an answer without a
      // country, falls through to the second.
      if (auto info = read_error_flag_lookup(*answer)) return info;
    }
  }
  if (const auto url = code_only_lookup_url(services, address)) {
    if (const auto answer = fetch_any_status(client, *url)) return read_code_only_lookup(*answer);
  }
  return std::nullopt;
}

}  // namespace vantrel
