// Canonical names made from a DAT's names, safe as file names everywhere the
// program runs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest canonical name, in bytes: room for an extension, a
// classification directory and "MSX2Ren\" within a path of 259 characters,
// and a line of the Have list.
constexpr size_t DAT_NAME_MAX = 120;
// What a cut name keeps of its end (the groups that tell entries apart),
// after ".." as the CD form cuts.
constexpr size_t DAT_NAME_TAIL = 36;

// A text as a file name, in this order:
// - blanks, tabs and line ends at either end are dropped;
// - each control character (below 0x20, and 0x7F) and each character that
//   Windows refuses in a name (< > : " / \ | ? *) becomes "_";
// - each dot or blank at the end becomes "_";
// - a device name of Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case)
//   standing alone or before a dot gets "_" after it, and the "{" of the
//   in-place mark "{Vorn}" becomes "_".
// The result is empty only for a text of blanks alone.
std::string safeFileName(std::string_view text);

// A name of more than DAT_NAME_MAX bytes becomes its beginning, "..", and
// its last DAT_NAME_TAIL bytes, DAT_NAME_MAX bytes in all or a little less:
// no UTF-8 character is split.
std::string cutName(std::string name);
