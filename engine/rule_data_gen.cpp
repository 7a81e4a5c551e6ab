// Writes small `geoip.dat` and `geosite.dat` rule data for the test engine.
//
// The files are the engine's protobuf lists, encoded by hand:
//   GeoIPList   { repeated GeoIP entry = 1; }
//   GeoIP       { string country_code = 1; repeated CIDR cidr = 2; }
//   CIDR        { bytes ip = 1; uint32 prefix = 2; }
//   GeoSiteList { repeated GeoSite entry = 1; }
//   GeoSite     { string country_code = 1; repeated Domain domain = 2; }
//   Domain      { Type type = 1; string value = 2; }  (Plain 0, Regex 1, Domain 2, Full 3)
// They hold the codes our configuration names (geoip private and cn, geosite
// cn and geolocation-!cn). "private" deliberately leaves out 127.0.0.0/8 and
// ::1, so loopback test traffic is proxied instead of blocked; "cn" holds
// documentation ranges only.
//
// Usage: vantrel_rule_data_gen <output folder>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

void put_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void put_length_delimited(Bytes& out, unsigned field, const Bytes& payload) {
  put_varint(out, (field << 3) | 2U);
  put_varint(out, payload.size());
  out += payload;
}

void put_varint_field(Bytes& out, unsigned field, std::uint64_t value) {
  put_varint(out, field << 3);
  put_varint(out, value);
}

struct Cidr {
  std::vector<std::uint8_t> ip;
  unsigned prefix;
};

Bytes geoip(const std::string& code, const std::vector<Cidr>& cidrs) {
  Bytes entry;
  put_length_delimited(entry, 1, code);
  for (const Cidr& cidr : cidrs) {
    Bytes encoded;
    put_length_delimited(encoded, 1, Bytes(cidr.ip.begin(), cidr.ip.end()));
    put_varint_field(encoded, 2, cidr.prefix);
    put_length_delimited(entry, 2, encoded);
  }
  return entry;
}

constexpr unsigned kDomainSuffix = 2;

Bytes geosite(const std::string& code, const std::vector<std::string>& domains) {
  Bytes entry;
  put_length_delimited(entry, 1, code);
  for (const std::string& domain : domains) {
    Bytes encoded;
    put_varint_field(encoded, 1, kDomainSuffix);
    put_length_delimited(encoded, 2, domain);
    put_length_delimited(entry, 2, encoded);
  }
  return entry;
}

bool write_file(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);

  // Country codes are upper case, as the engine looks them up.
  Bytes ip_list;
  put_length_delimited(
      ip_list, 1,
      geoip("PRIVATE", {{{10, 0, 0, 0}, 8},
                        {{172, 16, 0, 0}, 12},
                        {{192, 168, 0, 0}, 16},
                        {{169, 254, 0, 0}, 16},
                        {{0xfc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 7}}));
  put_length_delimited(ip_list, 1, geoip("CN", {{{198, 51, 100, 0}, 24}, {{203, 0, 113, 0}, 24}}));

  Bytes site_list;
  put_length_delimited(site_list, 1, geosite("CN", {"cn", "example.cn"}));
  put_length_delimited(site_list, 1, geosite("GEOLOCATION-!CN", {"example.org"}));

  if (!write_file(folder / "geoip.dat", ip_list) ||
      !write_file(folder / "geosite.dat", site_list)) {
    std::fprintf(stderr, "cannot write rule data into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
