#pragma once
// The text writers of the records, for the store writer, which lays several
// records out in one indented document.

#include "json/strict_text.hpp"
#include "json/text_writer.hpp"
#include "records/geo_info.hpp"
#include "records/node.hpp"
#include "records/settings.hpp"
#include "records/sub.hpp"

namespace vantrel::records_detail {

void write_node(json::TextWriter& out, const Node& node);
void write_sub(json::TextWriter& out, const Sub& sub);
void write_settings(json::TextWriter& out, const Settings& settings);
void write_geo_info(json::TextWriter& out, const GeoInfo& info);

// The readers straight from the bytes: each reads into a default-built
// record. A failure says only that the text does not load; the caller reads
// the text again through json::parse_strict and the value readers, whose
// failure is the one error text (the fast path stops at its first fault,
// which may not be the one a whole-text check names first).
Result<void> read_node(json::Item& item, Node& node);
Result<void> read_sub(json::Item& item, Sub& sub);
Result<void> read_settings(json::RootItem& item, Settings& settings);

}  // namespace vantrel::records_detail
