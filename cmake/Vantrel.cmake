# Helpers shared by every target of the project.

function(vantrel_apply_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  if(VANTREL_STRICT_WARNINGS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(VANTREL_SANITIZERS)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# The fuzz preset: libFuzzer needs clang (Debian's clang-19; clang-16 with
# libstdc++ 12 has no <expected>). The libraries get libFuzzer's coverage
# instrumentation without its main; tests/fuzz links the targets with it.
option(VANTREL_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(VANTREL_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VANTREL_FUZZ needs clang (the fuzz preset uses clang++-19)")
endif()

# vantrel_library(NAME SOURCES a.cpp b.cpp DEPS other_lib ...)
# A static library rooted at src/ so that includes read "records/node.hpp".
function(vantrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  vantrel_apply_options(${name})
  if(VANTREL_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# vantrel_test(NAME SOURCES a_test.cpp DEPS lib ... [LABELS e2e] [TIMEOUT 120]
#              [RESOURCE_LOCK name])
# One GoogleTest executable; every TEST becomes its own CTest entry. Tests that
# share a RESOURCE_LOCK never run at the same time (for example the one X
# display's clipboard).
function(vantrel_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VANTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  vantrel_apply_options(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES ${props})
endfunction()

# Adds every immediate sub-folder of the current folder that has a CMakeLists.txt,
# so a subsystem plugs in by adding its folder.
macro(vantrel_add_subfolders)
  file(GLOB _vantrel_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _vantrel_children)
  foreach(_child IN LISTS _vantrel_children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()

# vantrel_embed_file(<target> <input file> <symbol> <namespace>)
# Embeds the bytes of a file into <target> as
#   extern const std::span<const std::uint8_t> <namespace>::<symbol>;
function(vantrel_embed_file target input symbol namespace)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -DNAMESPACE=${namespace} -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "Embedding ${input}")
  target_sources(${target} PRIVATE ${output})
endfunction()
