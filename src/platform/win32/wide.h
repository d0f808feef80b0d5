// Names at the Win32 boundary: the program keeps every name in UTF-8 (a lone
// surrogate of a Windows name as its own three bytes, so that no name is
// lost), and the system is called with UTF-16 through the wide API only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <windows.h>

namespace platform::win32 {

// The length of the UTF-8 sequence at `p` (a lone surrogate allowed) and
// its code point; 0 when no sequence starts there.
size_t decodeUtf8(const unsigned char* p, size_t left, uint32_t& cp);

// UTF-8 to UTF-16. A byte that starts no UTF-8 sequence is read in the
// ANSI code page, as a text written by an older program would be.
std::wstring toWide(const std::string& text);

// UTF-16 to UTF-8, lone surrogates kept.
std::string toUtf8(const wchar_t* text, size_t n);
inline std::string toUtf8(const std::wstring& text) { return toUtf8(text.data(), text.size()); }

// The path as the wide file calls take it: one too long for the old limit
// becomes a full "\\?\" path, which the system takes up to 32767 characters.
std::wstring widePath(const std::string& path);
inline std::wstring widePath(const char* path) { return widePath(std::string(path ? path : "")); }

// `path` without the "\\?\" or "\\?\UNC\" that the long form puts before it.
std::string withoutLongForm(std::string path);

// The full path of `path` in the form the program shows, without "\\?\".
bool fullPath(const std::string& path, std::string& out);

// The attributes of `path`, or INVALID_FILE_ATTRIBUTES.
DWORD attributesOf(const std::string& path);

}  // namespace platform::win32
