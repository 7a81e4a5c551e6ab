#pragma once
// Every text the system shows to the user or writes to its log, in one place,
// so code and tests share one copy. Sources elsewhere in src/ stay ASCII
// (a test checks this); "{}" marks where format_text() inserts a value.
//
// Keep the sections in subsystem order and add new texts to their section.

#include <string_view>

namespace vantrel::texts {

// ---- Records and stores ------------------------------------------------

// ---- Connection engine -------------------------------------------------

// ---- Node import -------------------------------------------------------

// ---- Application shell -------------------------------------------------

}  // namespace vantrel::texts
