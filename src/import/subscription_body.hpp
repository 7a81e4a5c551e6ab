#pragma once
// Turns a whole text (a subscription body, pasted, copied or scanned text)
// into nodes. Accepted shapes: share links one per line, the same list
// base64-encoded as a whole (standard alphabet, no white space inside), and a
// YAML document whose top-level "proxies" holds a list of server entries.
//
// Pure apart from the fresh ids of the nodes; holds no lock, runs on the
// caller's thread.

#include <string_view>

#include "import/sub_error.hpp"

namespace vantrel {

// Candidates in order: the trimmed text base64-decoded (padded, else
// unpadded), then the trimmed text itself. A candidate with a line starting
// "proxies:" is read as YAML and its result is final; otherwise its lines
// (trimmed; blank and '#' lines skipped) are parsed as share links and the
// first candidate giving a node wins. Errors: Empty (blank text, or no node
// anywhere) or Parse (the YAML path, or a candidate that yields more than
// kMaxNodesPerBody nodes, which is final as well).
NodesOrSubError parse_nodes(std::string_view text);

}  // namespace vantrel
