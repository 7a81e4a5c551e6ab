// The answer readers of the IP services, the request URLs and the proxy
// texts, without a network.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/geo/exit_ip.hpp"
#include "core/geo/geo_lookup.hpp"
#include "core/geo/ip_services.hpp"
#include "core/http/http_fetch.hpp"
#include "platform/system_proxy/memory_system_proxy.hpp"

namespace vantrel {
namespace {

using ExitReader = std::optional<ExitIpAnswer> (*)(const json::Value&);
using LookupReader = std::optional<GeoInfo> (*)(const json::Value&);

// A body that does not parse and a parsed value the reader refuses both end as nullopt, so a row
// expecting nullopt does not tell which step said no. The reader is called only with a parsed
// value.
std::optional<ExitIpAnswer> read_exit(ExitReader reader, std::string_view body) {
  const auto value = parse_answer_body(body);
  return value ? reader(*value) : std::nullopt;
}

// The same two steps for the readers that answer about a given address: parse first, then read,
// with either refusal giving nullopt.
std::optional<GeoInfo> read_lookup(LookupReader reader, std::string_view body) {
  const auto value = parse_answer_body(body);
  return value ? reader(*value) : std::nullopt;
}

// An answer with an address but no place at all. This differs from a place whose texts are all
// empty, and the comparison in the tests tells the two apart.
ExitIpAnswer ip_only(std::string ip) { return ExitIpAnswer{std::move(ip), std::nullopt}; }
// The place is filled by position: country, city, code.
ExitIpAnswer ip_at(std::string ip, GeoInfo where) { return ExitIpAnswer{std::move(ip), where}; }

TEST(IpServiceReaders, ExitIpAnswers) {
  struct Case {
    std::string_view name;
    // A plain function pointer, so one table can run the readers of several services through the
    // same steps.
    ExitReader reader;
    std::string_view body;
    // nullopt means the whole answer is refused; a known address without a place is still an
    // answer.
    std::optional<ExitIpAnswer> expected;
  };
  // The fields reader wants the status to be exactly "success". An empty country drops the place,
  // while a blank one keeps it and the name follows from the code: " " with "de" gives 德国 and DE.
  // The error-flag reader refuses as soon as an "error" key is there, even false or null; the
  // code-only reader ignores it. Addresses are trimmed, and U+3000 counts as blank. A broken UTF-8
  // byte in a city becomes U+FFFD instead of spoiling the answer.
  const Case cases[] = {
      {"fields good", read_fields_exit,
       R"({"status":"success","query":"1.2.3.4","country":"美国","city":"Los Angeles","countryCode":"US"})",
       ip_at("1.2.3.4", {"美国", "洛杉矶", "US"})},
      {"fields fail", read_fields_exit, R"({"status":"fail","query":"1.2.3.4"})", std::nullopt},
      {"fields Success", read_fields_exit, R"({"status":"Success","query":"1.2.3.4"})",
       std::nullopt},
      {"fields no status", read_fields_exit, R"({"query":"1.2.3.4"})", std::nullopt},
      {"fields empty country", read_fields_exit,
       R"({"status":"success","query":"1.2.3.4","country":""})", ip_only("1.2.3.4")},
      {"fields blank country", read_fields_exit,
       R"({"status":"success","query":"1.2.3.4","country":" ","countryCode":"de"})",
       ip_at("1.2.3.4", {"德国", "", "DE"})},
      {"fields missing city and code", read_fields_exit,
       R"({"status":"success","query":"1.2.3.4","country":"Somewhere"})",
       ip_at("1.2.3.4", {"", "", ""})},
      {"error-flag good", read_error_flag_exit,
       R"({"ip":" 5.6.7.8\n","country_name":"Japan","city":"Tokyo","country_code":"JP"})",
       ip_at("5.6.7.8", {"日本", "东京", "JP"})},
      {"error-flag error false", read_error_flag_exit, R"({"error":false,"ip":"5.6.7.8"})",
       std::nullopt},
      {"error-flag error null", read_error_flag_exit, R"({"error":null,"ip":"5.6.7.8"})",
       std::nullopt},
      {"error-flag ip number", read_error_flag_exit, R"({"ip":5678})", std::nullopt},
      {"error-flag ip blank", read_error_flag_exit, "{\"ip\":\" \\t\\u3000\"}", std::nullopt},
      {"code-only good", read_code_only_exit,
       R"({"ip":"9.9.9.9","country":"sg","city":"Singapore"})",
       ip_at("9.9.9.9", {"新加坡", "新加坡", "SG"})},
      {"code-only error ignored in exit", read_code_only_exit, R"({"ip":"9.9.9.9","error":true})",
       ip_only("9.9.9.9")},
      {"echo good", read_ip_echo_exit, R"({"ip":"2001:db8::1","country":"US"})",
       ip_only("2001:db8::1")},
      {"array", read_ip_echo_exit, R"([{"ip":"1.1.1.1"}])", std::nullopt},
      {"null", read_error_flag_exit, "null", std::nullopt},
      {"empty object", read_code_only_exit, "{}", std::nullopt},
      {"not json", read_error_flag_exit, "<html>busy</html>", std::nullopt},
      {"nested ip only", read_ip_echo_exit, R"({"data":{"ip":"1.1.1.1"}})", std::nullopt},
      {"invalid utf-8 in city", read_code_only_exit,
       "{\"ip\":\"1.1.1.1\",\"country\":\"JP\",\"city\":\"T\xff\"}",
       ip_at("1.1.1.1", {"日本", "T\uFFFD", "JP"})},
  };
  // The trace names the row in a failure, and EXPECT lets the rows after a failed one still run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_exit(c.reader, c.body), c.expected);
  }
}

// The caller already has the address here, so the place is the whole result: where an exit answer
// can fall back to the bare address, a missing or empty country leaves nothing to return.
TEST(IpServiceReaders, PerAddressAnswers) {
  struct Case {
    std::string_view name;
    LookupReader reader;
    std::string_view body;
    std::optional<GeoInfo> expected;
  };
  // The code-only service puts a code, not a name, in "country": "CA" yields both the name 加拿大 and
  // the code CA. Its "error" member changes nothing, even as an object, whereas the error-flag
  // reader refuses the answer for it.
  const Case cases[] = {
      {"fields good", read_fields_lookup,
       R"({"status":"success","country":"日本","city":"东京","countryCode":"JP"})",
       GeoInfo{"日本", "东京", "JP"}},
      {"fields no country", read_fields_lookup, R"({"status":"success","city":"x"})", std::nullopt},
      {"fields country number", read_fields_lookup, R"({"status":"success","country":7})",
       std::nullopt},
      {"fields fail", read_fields_lookup, R"({"status":"fail","country":"US"})", std::nullopt},
      {"error-flag good", read_error_flag_lookup,
       R"({"country_name":"Germany","city":"Frankfurt","country_code":"DE"})",
       GeoInfo{"德国", "法兰克福", "DE"}},
      {"error-flag error", read_error_flag_lookup, R"({"error":true,"country_name":"Germany"})",
       std::nullopt},
      {"error-flag empty country", read_error_flag_lookup, R"({"country_name":""})", std::nullopt},
      {"code-only good", read_code_only_lookup, R"({"country":"CA","city":"Vancouver"})",
       GeoInfo{"加拿大", "温哥华", "CA"}},
      {"code-only error not looked at", read_code_only_lookup,
       R"({"error":{"title":"x"},"country":"NL","city":"Amsterdam"})",
       GeoInfo{"荷兰", "阿姆斯特丹", "NL"}},
      {"code-only array", read_code_only_lookup, R"(["CA"])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_lookup(c.reader, c.body), c.expected);
  }
}

// An answer is read whole only up to the cap; beyond it, and past the
// nesting limit, it is no answer at all.
TEST(IpServiceReaders, AnswersAreBoundedInSizeAndDepth) {
  const std::string good = R"({"ip":"1.1.1.1"})";
  // Trailing spaces are legal JSON whitespace, so the padded body stays valid and its size alone
  // decides the outcome. The size must be at least that of the 16-byte object, or the unsigned
  // subtraction wraps.
  const auto padded = [&](std::size_t size) { return good + std::string(size - good.size(), ' '); };
  struct Case {
    std::string_view name;
    // Owns its text, unlike the views in the other tables: these bodies are built at run time, and
    // a view would outlive the temporary string.
    std::string body;
    bool read;
  };
  // The object itself is one level of nesting: 127 brackets around it make 128 and pass, 128
  // brackets make 129 and fail.
  const Case cases[] = {
      {"at the cap", padded(kMaxIpServiceAnswerBytes), true},
      {"one byte over the cap", padded(kMaxIpServiceAnswerBytes + 1), false},
      {"nested 128 deep", std::string(127, '[') + good + std::string(127, ']'), true},
      {"nested 129 deep", std::string(128, '[') + good + std::string(128, ']'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Asks the parser directly, because a reader would refuse the bracketed bodies for being
    // arrays and so hide the depth limit.
    EXPECT_EQ(parse_answer_body(c.body).has_value(), c.read);
  }
}

TEST(IpServiceUrls, RequestsOfEachService) {
  const IpServiceAddresses services;
  // The exit request asks for "query", the member from which read_fields_exit takes the address.
  EXPECT_EQ(fields_exit_url(services),
            "http://ip-api.com/json/?fields=status,query,country,city,countryCode&lang=zh-CN");
  EXPECT_EQ(error_flag_exit_url(services), "https://ipapi.co/json/");
  EXPECT_EQ(code_only_exit_url(services), "https://ipinfo.io/json");
  EXPECT_EQ(ip_echo_exit_url(services), "https://api.ipify.org/?format=json");
  // "query" is left out, as the address is already in the path. The lookup URLs are optional, so
  // these comparisons also require that one was built.
  EXPECT_EQ(fields_lookup_url(services, "8.8.8.8"),
            "http://ip-api.com/json/8.8.8.8?fields=status,country,city,countryCode&lang=zh-CN");
  // The colons of an IPv6 address stay as they are in the path.
  EXPECT_EQ(error_flag_lookup_url(services, "2001:db8::1"), "https://ipapi.co/2001:db8::1/json/");
  EXPECT_EQ(code_only_lookup_url(services, "a-b.example.com"),
            "https://ipinfo.io/a-b.example.com/json");
}

TEST(IpServiceUrls, AddressIsOnePathSegment) {
  struct Case {
    std::string_view address;
    std::string_view segment;
  };
  // Characters that would end the segment or start a query or fragment are escaped, and so is "%"
  // itself, so text that is already escaped would be escaped again. Other bytes go one by one in
  // upper-case hex: 例 is the three bytes E4 BE 8B. Three dots are an ordinary name and stay.
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.4"}, {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"a/b", "a%2Fb"},       {"a?b#c", "a%3Fb%23c"},
      {"100%", "100%25"},     {"a\\b c", "a%5Cb%20c"},
      {"\x01", "%01"},        {"例.cn", "%E4%BE%8B.cn"},
      {"...", "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(percent_encode_segment(c.address), c.segment);
  }
  // These would vanish from the path and turn the lookup into an exit-IP request.
  const IpServiceAddresses services;
  // Escaping cannot rescue these, since the encoder leaves dots alone, so the URL builders have to
  // refuse them.
  for (std::string_view address : {"", ".", ".."}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(fields_lookup_url(services, address), std::nullopt);
    EXPECT_EQ(error_flag_lookup_url(services, address), std::nullopt);
    EXPECT_EQ(code_only_lookup_url(services, address), std::nullopt);
  }
}

TEST(ProxyTexts, ProbeProxyArgument) {
  struct Case {
    std::string_view text;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"http://127.0.0.1:10809", "http://127.0.0.1:10809"},
      {"  http://127.0.0.1:10809 \n", "http://127.0.0.1:10809"},
      {"127.0.0.1:10809", "http://127.0.0.1:10809"},
      {"localhost:8080", "http://localhost:8080"},
      {"socks5h://user:pw@127.0.0.1:1080", "socks5h://user:pw@127.0.0.1:1080"},
      {"http://", std::nullopt},
      {"ftp://127.0.0.1:21", std::nullopt},
      {"http://[::1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(probe_proxy_url(c.text), c.url);
  }
}

TEST(ProxyTexts, ProxyServerValue) {
  struct Case {
    std::string_view value;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"http=127.0.0.1:8080;https=127.0.0.1:8443", "http://127.0.0.1:8080"},
      {"https=127.0.0.1:8443; http=127.0.0.1:8080 ", "http://127.0.0.1:8080"},
      {"127.0.0.1:10819", "http://127.0.0.1:10819"},
      {"HTTP=127.0.0.1:1", "http://HTTP=127.0.0.1:1"},
      {"  https://proxy.example:3128  ", "https://proxy.example:3128"},
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"http=;https=127.0.0.1:8443", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(proxy_url_from_server_value(c.value), c.url);
  }
}

TEST(ProxyTexts, SystemProxyFromTheStore) {
  struct Case {
    std::string_view name;
    // nullopt stands for a value that is absent from the store, which is not the same as a zero or
    // an empty text.
    std::optional<ProxyValue> enable;
    std::optional<ProxyValue> server;
    std::optional<std::string> url;
  };
  // A URL needs the switch at 1 and a server of a text type; a number is refused. The multi-string
  // row passes its length, 5, because the constructor would otherwise stop at the first NUL; the
  // two closing NULs must not reach the URL.
  const Case cases[] = {
      {"on", dword_value(1), string_value("127.0.0.1:10819"), "http://127.0.0.1:10819"},
      {"off", dword_value(0), string_value("127.0.0.1:10819"), std::nullopt},
      {"enable missing", std::nullopt, string_value("127.0.0.1:10819"), std::nullopt},
      {"server missing", dword_value(1), std::nullopt, std::nullopt},
      {"server empty", dword_value(1), string_value(""), std::nullopt},
      {"server a number", dword_value(1), dword_value(8080), std::nullopt},
      {"expand string", dword_value(1), ProxyValue{ProxyValueType::ExpandString, "h:1"},
       "http://h:1"},
      {"multi string", dword_value(1),
       ProxyValue{ProxyValueType::MultiString, std::string("h:2\0\0", 5)}, "http://h:2"},
      {"refused by the client", dword_value(1), string_value("http://[bad"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each row, so no value is left over from the row before.
    MemoryProxyStore store;
    store.put(ProxyValueName::Enable, c.enable);
    store.put(ProxyValueName::Server, c.server);
    EXPECT_EQ(system_proxy_url(store), c.url);
  }
  // Both values are good, as in the "on" row, so the missing URL can only come from the store that
  // does not open.
  MemoryProxyStore closed;
  closed.put(ProxyValueName::Enable, dword_value(1));
  closed.put(ProxyValueName::Server, string_value("127.0.0.1:1"));
  closed.set_openable(false);
  EXPECT_EQ(system_proxy_url(closed), std::nullopt);
}

TEST(IpProbeResult, CompactObjectInKeyOrder) {
  // Filled by position, so a reordering of the struct's fields shows up here. The text is compared
  // exactly: no blanks, fixed key order, Chinese written as is, and the time as a number, not a
  // string.
  const IpProbeResult result{"1.2.3.4", "美国", "洛杉矶", "US", "美国·洛杉矶", 42};
  EXPECT_EQ(
      ip_probe_result_json(result),
      R"({"ip":"1.2.3.4","country":"美国","city":"洛杉矶","code":"US","label":"美国·洛杉矶","ms":42})");
  // No entries still make a valid, empty array.
  EXPECT_EQ(geo_entries_json({}), "[]");
  // Five different letters, so that two swapped members cannot go unnoticed.
  EXPECT_EQ(geo_entries_json({GeoEntry{"a", "b", "c", "d", "e"}}),
            R"([{"address":"a","country":"b","city":"c","code":"d","label":"e"}])");
}

}  // namespace
}  // namespace vantrel
