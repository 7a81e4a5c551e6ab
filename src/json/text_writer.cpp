#include "json/text_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>

namespace vantrel::json {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// What a byte needs when it starts a character.
enum class ByteClass : unsigned char { Plain, Escape, Control, Multibyte };

constexpr std::array<ByteClass, 256> kByteClasses = [] {
  std::array<ByteClass, 256> classes{};
  for (std::size_t b = 0; b < 0x20; ++b) classes[b] = ByteClass::Control;
  for (std::size_t b = 0x80; b < 0x100; ++b) classes[b] = ByteClass::Multibyte;
  classes['"'] = ByteClass::Escape;
  classes['\\'] = ByteClass::Escape;
  return classes;
}();

struct Sequence {
  std::size_t length;  // bytes taken: the whole character, or the invalid subpart
  bool valid;
};

// The well-formed UTF-8 sequence starting at `at`, or else the maximal
// subpart that could have begun one (at least the first byte). The second
// byte's range excludes overlongs, surrogates and code points past U+10FFFF.
Sequence utf8_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t taken = 1;
  for (; taken < length; ++taken) {
    if (at + taken >= text.size()) return {taken, false};
    const unsigned char next = byte(at + taken);
    if (next < low || next > high) return {taken, false};
    low = 0x80;
    high = 0xBF;
  }
  return {length, true};
}

// Writes the escape of a control byte at `at`; returns the end.
char* write_control(char* at, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  char short_form = 0;
  switch (byte) {
    case '\b': short_form = 'b'; break;
    case '\t': short_form = 't'; break;
    case '\n': short_form = 'n'; break;
    case '\f': short_form = 'f'; break;
    case '\r': short_form = 'r'; break;
    default: break;
  }
  *at++ = '\\';
  if (short_form != 0) {
    *at++ = short_form;
    return at;
  }
  *at++ = 'u';
  *at++ = '0';
  *at++ = '0';
  *at++ = kHex[byte >> 4];
  *at++ = kHex[byte & 15];
  return at;
}

// Writes the escaped text, quotes included, at `at`, which has room for the
// longest form (six bytes per input byte, plus the quotes); returns the end.
char* write_escaped(char* at, std::string_view text) {
  *at++ = '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (kByteClasses[byte]) {
      case ByteClass::Plain:
        *at++ = static_cast<char>(byte);
        ++i;
        break;
      case ByteClass::Escape:
        *at++ = '\\';
        *at++ = static_cast<char>(byte);
        ++i;
        break;
      case ByteClass::Control:
        at = write_control(at, byte);
        ++i;
        break;
      case ByteClass::Multibyte: {
        const Sequence sequence = utf8_sequence(text, i);
        const std::string_view bytes =
            sequence.valid ? text.substr(i, sequence.length) : kReplacement;
        at = std::copy(bytes.begin(), bytes.end(), at);
        i += sequence.length;
        break;
      }
    }
  }
  *at++ = '"';
  return at;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const std::size_t old_size = out.size();
  // A replacement (3 bytes) stands for at least one input byte, so six
  // bytes per input byte always suffice.
  out.resize_and_overwrite(old_size + 6 * text.size() + 2, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(write_escaped(data + old_size, text) - data);
  });
}

void append_unsigned(std::string& out, std::uint64_t number) {
  char digits[20];
  const auto written = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, written.ptr);
}

void TextWriter::key(std::string_view key) {
  before_element();
  append_json_string(out_, key);
  out_.append(spaces_ > 0 ? ": " : ":");
  after_key_ = true;
}

void TextWriter::string(std::string_view text) {
  before_element();
  append_json_string(out_, text);
}

void TextWriter::null() {
  before_element();
  out_.append("null");
}

void TextWriter::boolean(bool value) {
  before_element();
  out_.append(value ? "true" : "false");
}

void TextWriter::number(std::uint64_t value) {
  before_element();
  append_unsigned(out_, value);
}

void TextWriter::before_element() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ > 0) {
    if (!first_) out_.push_back(',');
    new_line();
  }
  first_ = false;
}

void TextWriter::open(char bracket) {
  before_element();
  out_.push_back(bracket);
  ++depth_;
  first_ = true;
}

void TextWriter::close(char bracket) {
  --depth_;
  // Something was written inside: the closer goes on a line of its own.
  if (!first_) new_line();
  out_.push_back(bracket);
  first_ = false;
}

void TextWriter::new_line() {
  if (spaces_ <= 0) return;
  out_.push_back('\n');
  out_.append(static_cast<std::size_t>(depth_) * static_cast<std::size_t>(spaces_), ' ');
}

}  // namespace vantrel::json
