// One record of the classification file.
#pragma once

constexpr int CLASS_PATTERN_MAX = 999;

struct ClassPattern {
    char pattern[256] = "";
    char directory[256] = "";  // ends in a backslash once stored
    char extension[8] = "";    // without its dot; at most 5 characters
    bool countAsMissing = true;
};
