// Name operations shared by scanning and renaming.
#pragma once

#include <string>

// The mark an in-place rename puts on a file it had to park.
constexpr const char* VORN_MARKER = "{Vorn}";

// True when name ends in one of the dot-led extensions written together in list.
bool matchExtensionList(const char* list, const char* name);

// Where the extension of name begins (its last dot, not counting a dot in
// the first position), or the terminating NUL when it has none.
const char* fileExtension(const char* name);

// True for a program file, whose presence in an archive marks a distribution.
bool isProgramName(const char* name);

// A name as messages and report files show it: each byte below 0x20 and the
// byte 0x7F become a visible escape (\t, \n, \r, else \x and two lower-case
// hex digits), so that no name can break a line or reach the
// terminal as a control. Every other byte, the backslash included, is kept:
// a name without control bytes reads exactly as it is.
std::string printableName(const char* name);
