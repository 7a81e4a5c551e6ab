// Median time to build and serialise the engine configuration of a chain
// (default 8 hops, mixed protocols and transports). Target: under 100 us in a
// Release build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/config_gen/xray_config.hpp"

namespace {

using vantrel::Network;
using vantrel::Node;
using vantrel::Protocol;

// Builds a chain in which each hop after the first names the one before it, so the order of the
// vector is also the order of the links. Credentials for the different protocols are filled in on
// every node, whichever protocol it gets.
std::vector<Node> make_chain(int hops) {
  const Protocol protocols[] = {Protocol::Vless, Protocol::Vmess, Protocol::Trojan,
                                Protocol::Shadowsocks, Protocol::Socks5};
  std::vector<Node> chain;
  for (int i = 0; i < hops; ++i) {
    Node node;
    node.id = "hop-id-" + std::to_string(i);
    node.name = "hop " + std::to_string(i);
    // Protocols repeat every five hops and transports every two, so the default 8 hops use the
    // first three protocols twice, the second time with the other transport.
    node.protocol = protocols[i % 5];
    node.address = "server-" + std::to_string(i) + ".example.com";
    node.port = static_cast<std::uint16_t>(10000 + i);
    node.uuid = "11111111-2222-4333-8444-555555555555";
    node.password = "password-" + std::to_string(i);
    node.cipher = "aes-256-gcm";
    node.username = "user";
    node.network = i % 2 == 0 ? Network::Ws : Network::Tcp;
    node.tls = true;
    node.sni = node.address;
    node.path = "/path";
    node.host = "cdn.example.com";
    node.alpn = {"h2", "http/1.1"};
    node.fingerprint = "chrome";
    if (i > 0) node.via = chain.back().id;
    chain.push_back(node);
  }
  return chain;
}

}  // namespace

int main(int argc, char** argv) {
  const int hops = argc > 1 ? std::atoi(argv[1]) : 8;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 2000;
  // atoi gives 0 for text that is not a number, so such arguments end here too. Past this point
  // the samples vector has a middle element to read.
  if (hops < 1 || samples < 1) {
    std::fprintf(stderr, "usage: %s [hops >= 1] [samples >= 1]\n", argv[0]);
    return 2;
  }
  const std::vector<Node> chain = make_chain(hops);
  const vantrel::Settings settings{.socks_port = 10818,
                                   .http_port = 10819,
                                   .bypass_mainland = true,
                                   .autostart = false,
                                   .lang = "zh-CN"};
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(samples));
  std::size_t bytes = 0;
  for (int i = 0; i < samples; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto config = vantrel::build_xray_config(chain, settings, "127.0.0.1");
    const std::string text = vantrel::to_pretty_json(*config);
    // The clock stops before the size and the time are stored, so only building and serialising
    // are counted.
    const auto stop = std::chrono::steady_clock::now();
    bytes = text.size();
    micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
  }
  // Puts just the middle element in its sorted place, which is all the median needs: index 1000 of
  // 2000 samples.
  std::nth_element(micros.begin(), micros.begin() + samples / 2, micros.end());
  std::printf(
      "build_xray_config + to_pretty_json, %d hops (%zu bytes): median %.1f us over %d "
      "samples (target < 100 us, Release)\n",
      hops, bytes, micros[static_cast<std::size_t>(samples / 2)], samples);
  return 0;
}
