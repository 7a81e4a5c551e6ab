# Script mode: cmake -DASSET_DIR=<folder> -DOUTPUT=<file.cpp> -P embed_assets.cmake
# Writes the asset table of every file under ASSET_DIR (see VantrelEmbed.cmake).
if(NOT IS_DIRECTORY "${ASSET_DIR}")
  message(FATAL_ERROR "front-end folder ${ASSET_DIR} does not exist")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ASSET_DIR}" "${ASSET_DIR}/*")
list(SORT files)

set(arrays "")
set(rows "")
set(index 0)
foreach(file IN LISTS files)
  file(READ "${ASSET_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  if(size EQUAL 0)
    set(bytes "0")
  else()
    # 32 bytes to a line.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  endif()
  string(APPEND arrays "alignas(16) constexpr unsigned char kFile${index}[] = {\n${bytes}};\n")
  string(APPEND rows "    {\"/${file}\", {kFile${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated from ${ASSET_DIR} by cmake/embed_assets.cmake; do not edit.
#include \"shell/web/assets.hpp\"

namespace vantrel::shell {
namespace {

${arrays}
constexpr Asset kAssets[] = {
${rows}};

constexpr AssetTable kTable{kAssets};

}  // namespace

const AssetTable& embedded_assets() { return kTable; }

}  // namespace vantrel::shell
")

if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
