# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -DNAMESPACE=<ns> -P embed_file.cmake
# Writes a C++ source that holds the bytes of INPUT as
#   extern const std::span<const std::uint8_t> <NAMESPACE>::<SYMBOL>;
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstdint>\n#include <span>\n\n"
  "namespace {\nconstexpr std::uint8_t kBytes[] = {\n    ${bytes}\n};\n}  // namespace\n\n"
  "namespace ${NAMESPACE} {\n"
  "extern const std::span<const std::uint8_t> ${SYMBOL};\n"
  "constinit const std::span<const std::uint8_t> ${SYMBOL}{kBytes};\n"
  "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
