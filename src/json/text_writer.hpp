#pragma once
// Writes JSON text straight into a std::string, without building a value
// first. The output is byte for byte what dump_compact / dump_indented give
// for the same value: texts as UTF-8 without escaping non-ASCII, `"` and `\`
// escaped, control characters as \b \t \n \f \r or \u00xx (lower-case hex),
// the slash and DEL as they are, and every maximal invalid UTF-8 subpart
// replaced by one U+FFFD.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::json {

// Appends `text` as a quoted JSON string.
void append_json_string(std::string& out, std::string_view text);

// Appends the decimal digits of `number`.
void append_unsigned(std::string& out, std::uint64_t number);

// A streaming writer for one value in either layout. Containers are opened
// and closed in order; inside an object each value is preceded by key().
// The writer keeps no stack: a container's emptiness is known from whether
// anything was written since it was opened.
class TextWriter {
 public:
  // No whitespace anywhere.
  static TextWriter compact(std::string& out) { return TextWriter(out, 0); }
  // `spaces` per level, LF line breaks, "[]"/"{}" for empty, no final break.
  static TextWriter indented(std::string& out, int spaces = 2) { return TextWriter(out, spaces); }

  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void key(std::string_view key);

  void string(std::string_view text);
  void null();
  void boolean(bool value);
  void number(std::uint64_t value);

 private:
  TextWriter(std::string& out, int spaces) : out_(out), spaces_(spaces) {}

  // Writes what goes before an element: nothing after a key, else the comma
  // and (indented) the line break and indentation of the current level.
  void before_element();
  void open(char bracket);
  void close(char bracket);
  void new_line();

  std::string& out_;
  int spaces_;
  int depth_ = 0;
  bool first_ = true;       // nothing written yet in the innermost open container
  bool after_key_ = false;  // the next value belongs to the key just written
};

}  // namespace vantrel::json
