#pragma once
// The one function each fuzz target defines: consume one input. It must not
// keep state between calls. libfuzzer_entry.cpp hands it libFuzzer's inputs.

#include <cstddef>
#include <cstdint>

extern "C" int vantrel_fuzz_one(const std::uint8_t* data, std::size_t size);
