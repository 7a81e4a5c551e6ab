#pragma once
// The update server's manifest `latest.json`.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel::updater {

struct Manifest {
  std::string version;
  std::string notes;
  std::string published;
  // The installer package; an empty text or a size of 0 means "not given".
  std::string setup_url;
  std::string setup_sha256;
  std::uint64_t setup_size = 0;
  // The portable package.
  std::string portable_url;
  std::string portable_sha256;
  std::uint64_t portable_size = 0;
};

// Reads one JSON object: `version` required, the other keys default to empty
// or 0; unknown keys are skipped whatever they hold; a known key given twice,
// a null, a text that is not a string or a size that is not a plain unsigned
// integer refuses it, as does anything but white space after the object.
// Texts stay exactly as sent. The error is the reader's description (syntax
// errors with their line and column).
Result<Manifest> read_manifest(std::string_view json_text);

// The body as the check reads it: UTF-8 with each invalid sequence replaced
// by U+FFFD, every leading U+FEFF removed.
std::string manifest_text_from_body(std::string_view body);

}  // namespace vantrel::updater
