// Member names held as UTF-16 (libarchive for Windows keeps 7z names so),
// in the program's one encoding for names: UTF-8.
#pragma once

#include <string>
#include <string_view>

// A surrogate without its partner becomes U+FFFD.
std::string utf8FromUtf16(std::u16string_view s);
