// Name operations shared by scanning and renaming.
#pragma once

// The mark an in-place rename puts on a file it had to park.
constexpr const char* VORN_MARKER = "{Vorn}";

// True when name ends in one of the dot-led extensions written together in list.
bool matchExtensionList(const char* list, const char* name);

// Where the extension of name begins (its last dot, not counting a dot in
// the first position), or the terminating NUL when it has none.
const char* fileExtension(const char* name);

// True for a program file, whose presence in an archive marks a distribution.
bool isProgramName(const char* name);
