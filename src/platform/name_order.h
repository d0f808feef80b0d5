// The order in which an NTFS volume gives a directory's names; both platform
// layers sort their listings by it, so every run over one tree sees one order.
#pragma once

#include <string>

namespace platform {

int upperAscii(unsigned char c);

// By name, letters compared as upper case; names equal but for case keep a
// fixed order.
bool ntfsLess(const std::string& a, const std::string& b);

}  // namespace platform
