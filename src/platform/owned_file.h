// A stream that closes itself on every way out of its scope.
#pragma once

#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// Closes the stream now, for a file whose writes must be known to have
// reached it: true when everything written did and the close succeeded.
// False, with nothing to close, for an empty one.
inline bool closeChecked(OwnedFile& file) {
    std::FILE* f = file.release();
    if (!f) return false;
    const bool written = std::fflush(f) == 0 && !std::ferror(f);
    const bool closed = std::fclose(f) == 0;
    return written && closed;
}
