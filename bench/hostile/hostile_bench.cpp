// Hostile inputs, each measured in a forked child that builds its own input:
// wall time, the child's peak resident size, and that peak less the idle
// child's per input byte (per pixel for pictures). Targets: under 2 s each,
// under 8 bytes per input byte, pictures about 2 bytes per pixel.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include "common/bench_common.hpp"
#include "import/qr/image_decoder.hpp"
#include "import/qr/qr_decoder.hpp"
#include "import/subscription_body.hpp"
#include "json/strict_reader.hpp"
#include "records/node.hpp"
#include "records/settings.hpp"

namespace {

using vantrel::bench::encode_base64;
using vantrel::bench::run_in_child;
using vantrel::bench::Sample;

// Base size of the 32 MiB cases. The generators below append whole entries until they reach it, so
// an input can run past it by part of an entry, and the ratio uses the real size that the case
// returns.
constexpr std::size_t kBody = 32u * 1024 * 1024;

// The index goes into the password, the host and the name, so no two links of a body are equal.
// link(7) gives secret7, host7.example.org and the name "node 7", its space written as %20.
std::string link(std::size_t i) {
  const std::string n = std::to_string(i);
  return "trojan://secret" + n + "@host" + n + ".example.org:443?security=tls&sni=sni.example.org" +
         "&type=ws&path=%2Fws#node%20" + n;
}

std::string links_body(std::size_t bytes) {
  std::string text;
  // Base64 turns 3 bytes into 4, so the plain text stops at three quarters of the wanted size: for
  // 33,554,432 bytes of body, 25,165,824 bytes of links.
  for (std::size_t i = 0; text.size() < bytes / 4 * 3; ++i) text.append(link(i)).push_back('\n');
  return encode_base64(text);
}

std::string yaml_list(std::size_t bytes) {
  std::string text = "proxies:\n";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "  - {name: node" + n + ", type: trojan, server: host" + n +
            ".example.org, port: 443, password: secret" + n + ", sni: sni.example.org, " +
            "network: ws, ws-opts: {path: /ws, headers: {Host: cdn.example.org}}}\n";
  }
  return text;
}

// A list in flow style, every entry on the one line (300,000 entries: 30 MB).
std::string yaml_flow_list(std::size_t entries) {
  std::string text = "proxies: [";
  for (std::size_t i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    if (i != 0) text += ", ";
    text += "{name: node" + n + ", type: trojan, server: host" + n +
            ".example.org, port: 443, password: secret" + n + "}";
  }
  return text + "]\n";
}

// Entries of a type this program does not read: none counts as a node, so
// the whole list is read.
std::string yaml_unusable_list(std::size_t bytes) {
  std::string text = "proxies:\n";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += "  - {name: n" + std::to_string(i) + ", type: hysteria2, server: h, port: 1}\n";
  }
  return text;
}

// Ten scalars at a0, and each level lists the one below ten times: a1 stands for 100 scalars, a8
// for 10^9. The text itself stays under 1 KiB, so its cost depends wholly on whether aliases are
// expanded.
std::string alias_bomb() {
  std::string yaml = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level < 9; ++level) {
    const std::string below = "*a" + std::to_string(level - 1);
    yaml += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) yaml += (i ? ", " : "") + below;
    yaml += "]\n";
  }
  // The single entry names only the top level, which reaches all the others through its aliases.
  return yaml + "proxies:\n  - *a8\n";
}

// 3 MB of aliases: one anchored list, then lines that each repeat it.
std::string alias_flood() {
  // Each entry line is 37 bytes and names the 1,000-item list eight times. About 81,000 lines fit,
  // which would be some 650 million scalars if every alias were copied out.
  std::string yaml = "base: &b [";
  for (int i = 0; i < 1000; ++i) yaml += (i ? ", x" : "x");
  yaml += "]\nproxies:\n";
  while (yaml.size() < 3'000'000) yaml += "  - [*b, *b, *b, *b, *b, *b, *b, *b]\n";
  return yaml;
}

// Entries that all alias one mapping of many keys (57 KiB).
std::string aliased_mapping() {
  // The mapping starts with the fields of an ss node, and the 2,000 filler keys follow. It takes
  // about 19 KB, which leaves room for some 5,600 aliases of 7 bytes; walking all 2,005 keys for
  // each of them makes over 11 million visits.
  std::string yaml = "m: &m {type: ss, server: h, port: 1, cipher: m, password: p";
  for (int i = 0; i < 2000; ++i) yaml += ", k" + std::to_string(i) + ": v";
  yaml += "}\nproxies:\n";
  while (yaml.size() < 57 * 1024) yaml += "  - *m\n";
  return yaml;
}

// The keys k0, k1, ... are all distinct, so this measures the sheer number of keys and not the
// handling of repeats. Zero keys give "{}".
std::string object_of_keys(std::size_t keys) {
  std::string text = "{";
  for (std::size_t i = 0; i < keys; ++i) {
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  }
  return text + "}";
}

std::string nodes_with_repeats(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ",";
    // Each node repeats "x" inside its own object, so every array element has a duplicate to be
    // found and tied to that element.
    text += R"({"id":"n)" + std::to_string(i) +
            R"(","name":"a","protocol":"socks5","address":"h","port":1,"network":"tcp",)"
            R"("tls":false,"alpn":[],"x":1,"x":2})";
  }
  return text + "]";
}

// `levels` objects nested under keys of `key_bytes` bytes each, the
// innermost `inner` (without its braces).
std::string below_deep_keys(int levels, std::size_t key_bytes, const std::string& inner) {
  std::string text;
  // Each level costs its key plus five bytes: brace, two quotes, colon and closing brace. The last
  // 2 are the braces around `inner`, so the reservation is exact and the text never has to grow.
  text.reserve(static_cast<std::size_t>(levels) * (key_bytes + 5) + inner.size() + 2);
  for (int level = 0; level < levels; ++level) {
    // The key letter comes round again after 26 levels, which makes no duplicate: every object on
    // the way down holds just one key.
    text += "{\"" + std::string(key_bytes, static_cast<char>('a' + level % 26)) + "\":";
  }
  text += "{" + inner + "}";
  text.append(static_cast<std::size_t>(levels), '}');
  return text;
}

// A vmess link whose JSON holds 100 levels of 10,000-byte keys, the
// innermost object repeating "a":0 until the link is `bytes` long.
std::string vmess_repeats_below_deep_keys(std::size_t bytes) {
  std::string inner = R"("add":"h","port":"1","a":0)";
  // The bytes that the 100 levels take, 1,000,500, with the same five per level as in
  // below_deep_keys.
  const std::size_t deep = 100 * 10'005;
  while ((deep + inner.size()) / 3 * 4 < bytes) inner += R"(,"a":0)";
  // At 1,370,000 bytes the innermost object holds about 4,500 repeats of 6 bytes. The path to each
  // is 1,000,000 bytes of keys, so writing it out once per repeat would take some 4.5 GB.
  return "vmess://" + encode_base64(below_deep_keys(100, 10'000, inner));
}

// Under 100 levels of 10,000-byte keys, an array of small objects that each
// repeat one key, until the text is `bytes` long.
std::string objects_with_repeats_below_deep_keys(std::size_t bytes) {
  // The array is left open here and closed in the return. At 1,370,000 bytes it holds about 26,000
  // objects, each with its own repeat, where the vmess text has a single object with many.
  std::string inner = R"("many":[{"b":0,"b":1})";
  const std::size_t deep = 100 * 10'005;
  while (deep + inner.size() < bytes) inner += R"(,{"b":0,"b":1})";
  return below_deep_keys(100, 10'000, inner + "]");
}

std::string read_file(const std::string& name) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/tests/fuzz/regressions/" + name,
                   std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "missing %s\n", name.c_str());
    std::exit(1);
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A view without ownership: the string must outlive the span. picture_case keeps to this, since
// its argument lives until the call returns.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// main calls `run` inside the forked child, so whatever it allocates counts towards that child's
// peak. `per_pixel` changes only the label of the ratio, so `run` itself must return pixels when
// it is set.
struct Case {
  const char* name;
  // Builds the input, runs it, answers its size in bytes (or pixels) for the ratio.
  std::function<std::size_t()> run;
  bool per_pixel = false;
};

// A refused body is a normal outcome here: its error text is printed and the size still returned,
// so refusals are measured like successes.
std::size_t body_case(const std::string& text) {
  auto result = vantrel::parse_nodes(text);
  std::printf("    -> %s\n", result ? (std::to_string(result->size()) + " nodes").c_str()
                                     : result.error().text().c_str());
  return text.size();
}

// The picture road of the QR import: grey decode, then the bounded search.
std::size_t picture_case(const std::string& file) {
  auto grey = vantrel::decode_image_grey(bytes_of(file));
  if (!grey) {
    std::printf("    -> %s\n", grey.error().message.c_str());
    // A refused picture has no pixel count. With 1 as the unit, the ratio column shows the whole
    // extra memory in bytes.
    return 1;
  }
  // Widened before the multiplication, so that large dimensions do not wrap in 32 bits.
  const std::size_t pixels = std::size_t{grey->width} * grey->height;
  auto text = vantrel::decode_qr(*grey);
  std::printf("    -> %ux%u: %s\n", grey->width, grey->height,
              text ? text->c_str() : text.error().message.c_str());
  return pixels;
}

// A white picture of the largest size the limits allow, PNG-encoded by libpng
// is not at hand here: a bitmap file of 16384x4096 at 8 bits with a grey table.
std::string largest_bitmap() {
  const std::uint32_t w = 16384;
  const std::uint32_t h = 4096;
  std::string file = "BM";
  // Bitmap fields are little-endian, so both writers put the low byte first: u32(40) appends 40,
  // 0, 0, 0. The calls below must stay in header order, as nothing but their sequence places a
  // field.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    file.push_back(static_cast<char>(v));
    file.push_back(static_cast<char>(v >> 8));
  };
  // The pixels start after the 14-byte file header, the 40-byte info header and the table of 256
  // four-byte colours, at byte 1078.
  const std::uint32_t offset = 14 + 40 + 1024;
  u32(offset + w * h);
  u32(0);
  u32(offset);
  u32(40);
  u32(w);
  u32(h);
  u16(1);
  u16(8);
  u32(0);
  u32(w * h);
  u32(2835);
  u32(2835);
  u32(256);
  u32(0);
  // Multiplying by 0x010101 copies the index into blue, green and red: entry 0x80 becomes
  // 0x808080, and entry 255 is white.
  for (std::uint32_t i = 0; i < 256; ++i) u32(i * 0x010101u);
  // Every pixel is index 255. Bitmap rows are padded to a multiple of 4 bytes; 16384 already is
  // one, so w * h bytes are the complete pixel data.
  file.append(std::size_t{w} * h, static_cast<char>(0xFF));
  return file;
}

// Noise-free but not flat: a grey gradient with a checker of 8-pixel cells,
// the largest size the limits allow (16384x4096).
constexpr std::uint32_t kMaxW = 16384;
constexpr std::uint32_t kMaxH = 4096;

// Finder-like tiles: 7x7 rings with a 3x3 core, one light pixel apart.
std::uint8_t finder_tile(std::uint32_t x, std::uint32_t y) {
  x %= 8;
  y %= 8;
  // The tests run from the outside in, and each relies on the ones before it: at (1, 0) the dark
  // ring must win over the light one. Row 3 reads dark 1, light 1, dark 3, light 1, dark 1, then
  // the light gap.
  if (x == 7 || y == 7) return 255;
  if (x == 0 || x == 6 || y == 0 || y == 6) return 0;
  if (x == 1 || x == 5 || y == 1 || y == 5) return 255;
  return 0;
}

std::vector<std::uint8_t> max_picture_rgb(bool tiles = false) {
  // Three bytes for each of 67,108,864 pixels: 192 MiB of raw picture, held by the encoder
  // functions while they work.
  std::vector<std::uint8_t> rgb(std::size_t{kMaxW} * kMaxH * 3);
  for (std::uint32_t y = 0; y < kMaxH; ++y) {
    for (std::uint32_t x = 0; x < kMaxW; ++x) {
      // Tiles eight times larger, so that they survive the shrinking for the search.
      const auto v = tiles ? finder_tile(x / 8, y / 8)
                           : static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) ? 200 : (x + y) % 256);
      std::uint8_t* p = &rgb[(std::size_t{y} * kMaxW + x) * 3];
      p[0] = v;
      // Green runs against red and blue, so the picture is truly coloured: v = 200 gives 200, 55,
      // 200.
      p[1] = static_cast<std::uint8_t>(255 - v);
      p[2] = v;
    }
  }
  return rgb;
}

std::string max_png(bool tiles = false) {
  const auto rgb = max_picture_rgb(tiles);
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng hands each finished piece to this callback, which appends it to `out` through the io
  // pointer. `out` must therefore outlive the png_write_end call.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, kMaxW, kMaxH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The fastest deflate level, to keep the encoding short. It has to be set before any image data
  // is compressed.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < kMaxH; ++y) {
    png_write_row(png, const_cast<png_bytep>(&rgb[std::size_t{y} * kMaxW * 3]));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string max_jpeg(bool progressive) {
  const auto rgb = max_picture_rgb();
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  // The error manager must be in place before jpeg_create_compress, which may already report
  // through it. The standard one prints the message and exits the process.
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = kMaxW;
  c.image_height = kMaxH;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first. Quality and progression
  // come after, because this call would overwrite them.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and picks the next row.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[std::size_t{c.next_scanline} * kMaxW * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // `buffer` and `size` are final only after jpeg_finish_compress. The library allocated the
  // memory but leaves it to the caller, so it is copied out and then freed.
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

std::string max_webp(bool lossless) {
  const auto rgb = max_picture_rgb();
  std::uint8_t* out = nullptr;
  // WebP stops one pixel short of 16384 a side.
  const int width = static_cast<int>(kMaxW) - 1;
  const std::size_t size =
      lossless ? WebPEncodeLosslessRGB(rgb.data(), width, kMaxH, kMaxW * 3, &out)
               : WebPEncodeRGB(rgb.data(), width, kMaxH, kMaxW * 3, 75, &out);
  std::string file(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  return file;
}

// Encoded before the fork, so only the decoding and the search are measured.
struct Pictures {
  // The members are initialised in turn, and each function frees its raw picture on return, so
  // only one 192 MiB buffer exists at a time.
  std::string png = max_png();
  std::string tiles = max_png(true);
  std::string jpeg = max_jpeg(false);
  std::string progressive = max_jpeg(true);
  std::string webp = max_webp(false);
  std::string webp_lossless = max_webp(true);
};

}  // namespace

int main(int argc, char** argv) {
  // An empty filter is found in every name, so without an argument all the cases listed here run.
  const char* filter = argc > 1 ? argv[1] : "";
  const std::vector<Case> cases = {
      {"yaml: the document ','", [] { return body_case(","); }},
      {"yaml: ',\\nproxies:'", [] { return body_case(",\nproxies:"); }},
      {"yaml: alias bomb (10^9 nodes)", [] { return body_case(alias_bomb()); }},
      {"yaml: 3 MB of aliases", [] { return body_case(alias_flood()); }},
      {"yaml: 57 KiB of entries aliasing one mapping", [] { return body_case(aliased_mapping()); }},
      {"body: 32 MiB YAML list", [] { return body_case(yaml_list(kBody)); }},
      {"body: 32 MiB YAML list of unusable entries",
       [] { return body_case(yaml_unusable_list(kBody)); }},
      {"body: YAML flow list, one line, 300,000 entries",
       [] { return body_case(yaml_flow_list(300'000)); }},
      {"body: YAML flow list, one line, 100,000 entries",
       [] { return body_case(yaml_flow_list(100'000)); }},
      {"body: 32 MiB base64 links", [] { return body_case(links_body(kBody)); }},
      {"body: 32 MiB of the shortest links", [] {
         std::string text;
         for (std::size_t i = 0; text.size() < kBody; ++i) {
           // Host names repeat after 1,000 links, so the body is some two million links of which
           // only 1,000 differ.
           text += "socks5://h" + std::to_string(i % 1000) + ":1\n";
         }
         return body_case(text);
       }},
      {"body: 32 MiB one long line", [] { return body_case(std::string(kBody, 'a')); }},
      {"body: 32 MiB one long link", [] {
         return body_case("ss://" + std::string(kBody, 'A') + "@h:1");
       }},
      {"json: settings with 80k keys", [] {
         const std::string text = object_of_keys(80'000);
         (void)vantrel::read_settings_json(text);
         return text.size();
       }},
      {"json: vmess link with 80k keys", [] {
         const std::string text = "vmess://" + encode_base64(object_of_keys(110'000));
         return body_case(text);
       }},
      {"json: 1.37 MB vmess link, repeats below 100 levels of 10 kB keys",
       [] { return body_case(vmess_repeats_below_deep_keys(1'370'000)); }},
      {"json: 32 MiB vmess link, repeats below 100 levels of 10 kB keys",
       [] { return body_case(vmess_repeats_below_deep_keys(kBody)); }},
      {"json: 1.37 MB of objects with repeats below 100 levels of 10 kB keys", [] {
         const std::string text = objects_with_repeats_below_deep_keys(1'370'000);
         auto doc = vantrel::json::parse_strict(text);
         std::printf("    -> %s\n", doc ? "read" : doc.error().message.c_str());
         return text.size();
       }},
      {"json: 32 MiB of objects with repeats below 100 levels of 10 kB keys", [] {
         const std::string text = objects_with_repeats_below_deep_keys(kBody);
         auto doc = vantrel::json::parse_strict(text);
         std::printf("    -> %s\n", doc ? "read" : doc.error().message.c_str());
         return text.size();
       }},
      {"json: 60k nodes each with a repeated key", [] {
         const std::string text = nodes_with_repeats(60'000);
         auto doc = vantrel::json::parse_strict(text);
         std::size_t refused = 0;
         for (std::size_t i = 0; doc && i < doc->value.size(); ++i) {
           // The repeated keys are looked up by the path of the element, whose single step is the
           // array index as text, "0" for the first.
           refused += vantrel::node_from_value(doc->value[i],
                                               doc->duplicated_keys_at({std::to_string(i)}))
                          ? 0
                          : 1;
         }
         std::printf("    -> %zu nodes read\n", refused);
         return text.size();
       }},
      {"picture: 23-byte JPEG Huffman counts",
       [] { return picture_case(read_file("jpeg-huffman-counts.jpg")); }, true},
      {"picture: 57-byte PNG empty IDAT",
       [] { return picture_case(read_file("png-empty-idat.png")); }, true},
      {"picture: JPEG claiming 8192x8192",
       [] { return picture_case(read_file("jpeg-claims-8192.jpg")); }, true},
      {"picture: GIF claiming 16384x4096",
       [] { return picture_case(read_file("gif-claims-16384x4096.gif")); }, true},
      {"picture: finder tiles 256 px",
       [] { return picture_case(read_file("png-finder-tiles-256.png")); }, true},
      {"picture: finder tiles 512 px",
       [] { return picture_case(read_file("png-finder-tiles-512.png")); }, true},
      {"picture: white bitmap 16384x4096", [] { return picture_case(largest_bitmap()); }, true},
      {"picture: noise 2048x2048 (search only)", [] {
         vantrel::GreyImage noise{2048, 2048, std::vector<std::uint8_t>(2048u * 2048u)};
         std::uint32_t state = 12345;
         for (auto& p : noise.pixels) {
           // A fixed seed gives the same noise on every run. Unsigned arithmetic wraps by
           // definition, and the top byte is used because the low bits of such a generator repeat
           // after short periods.
           state = state * 1664525u + 1013904223u;
           p = static_cast<std::uint8_t>(state >> 24);
         }
         auto text = vantrel::decode_qr(noise);
         std::printf("    -> %s\n", text ? text->c_str() : text.error().message.c_str());
         return noise.pixels.size();
       }, true},
  };
  std::vector<Case> all = cases;
  // Only on request: the encoded pictures would stay in every child's heap.
  const bool large = std::strstr(filter, "largest") != nullptr;
  // Static, so that the lambdas can use it without a capture. The children get the pictures
  // through the fork.
  static Pictures* pictures = nullptr;
  if (large) {
    std::printf("encoding the largest pictures...\n");
    std::fflush(stdout);
    pictures = new Pictures();
    all.push_back({"picture: largest PNG", [] { return picture_case(pictures->png); }, true});
    all.push_back({"picture: largest PNG of finder tiles (64 px)",
                   [] { return picture_case(pictures->tiles); }, true});
    all.push_back({"picture: largest JPEG", [] { return picture_case(pictures->jpeg); }, true});
    all.push_back({"picture: largest progressive JPEG",
                   [] { return picture_case(pictures->progressive); }, true});
    all.push_back({"picture: largest WebP", [] { return picture_case(pictures->webp); }, true});
    all.push_back({"picture: largest lossless WebP",
                   [] { return picture_case(pictures->webp_lossless); }, true});
  }
  // Measured after the encoding, so the idle child carries the same inherited pictures and the
  // subtraction below takes them out.
  const Sample idle = run_in_child([] {});
  std::printf("%-46s %10s %12s %10s\n", "case", "ms", "peak KiB", "B/unit");
  for (const Case& c : all) {
    if (std::strstr(c.name, filter) == nullptr) continue;
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    std::printf("%s\n", c.name);
    // Text still buffered at the fork would be copied into the child and printed a second time by
    // its own flush.
    std::fflush(stdout);
    const Sample s = run_in_child([&] {
      const std::size_t units = c.run();
      std::fflush(stdout);
      // The child's memory is its own, so the unit count comes back through the pipe. It is small
      // enough for the pipe to hold until the parent reads it, after run_in_child has returned.
      if (::write(fds[1], &units, sizeof units) != sizeof units) std::exit(1);
    });
    std::size_t units = 1;
    if (::read(fds[0], &units, sizeof units) != sizeof units) return 1;
    ::close(fds[0]);
    ::close(fds[1]);
    // Peak above the idle child, in bytes. An extra 131,072 KiB over 67,108,864 pixels prints as
    // 2.00; zero units are divided as 1.
    const double extra = static_cast<double>(s.max_rss_kib - idle.max_rss_kib) * 1024.0;
    std::printf("%-46s %10.1f %12ld %10.2f %s\n", "", s.ms, s.max_rss_kib,
                extra / static_cast<double>(units ? units : 1), c.per_pixel ? "per pixel" : "per byte");
  }
  // The targets are not checked here: the figures are printed for the reader, and the exit status
  // says nothing about them.
  std::printf("idle child: %ld KiB\n", idle.max_rss_kib);
  return 0;
}
