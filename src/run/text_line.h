// Text lines read the same on every system.
#pragma once

#include <cstring>

// A line read by fgets on a system whose stdio keeps the CR of a CR LF line
// end: turns that end into "\n", as a text-mode read on Windows does, and
// returns the line's new length.
inline size_t foldCrLf(char* line) {
    size_t len = std::strlen(line);
    if (len >= 2 && line[len - 2] == '\r' && line[len - 1] == '\n') {
        line[len - 2] = '\n';
        line[--len] = '\0';
    }
    return len;
}
