// The order in which an NTFS volume gives a directory's names; both platform
// layers sort their listings by it, so every run over one tree sees one order.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

int upperAscii(unsigned char c);

// The listing as both layers give it: "." and ".." first when the directory
// had them, then `names` in NTFS order.
void finishListing(std::vector<DirEntry>& names, bool sawDot, bool sawDotDot, std::vector<DirEntry>& out);

}  // namespace platform
