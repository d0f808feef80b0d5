// The 7z method IDs libarchive names when it cannot decode a member, as the
// names users know them by.
#pragma once

#include <string>

// For libarchive's "Unknown codec ID: …", "Unexpected codec ID: …" and
// "Unsupported filter … for …": "this build cannot decode NAME (method ID)",
// the ID written in whole bytes of hex, as 7z method lists write it. Any
// other text comes back empty.
std::string undecodableMethod(const char* libarchiveText);
