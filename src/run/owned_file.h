// A stream that closes itself on every way out of its scope.
#pragma once

#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;
