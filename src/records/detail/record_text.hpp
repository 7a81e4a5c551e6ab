#pragma once
// The text writers of the records, for the store writer, which lays several
// records out in one indented document.

#include "json/text_writer.hpp"
#include "records/node.hpp"
#include "records/settings.hpp"
#include "records/sub.hpp"

namespace vantrel::records_detail {

void write_node(json::TextWriter& out, const Node& node);
void write_sub(json::TextWriter& out, const Sub& sub);
void write_settings(json::TextWriter& out, const Settings& settings);

}  // namespace vantrel::records_detail
