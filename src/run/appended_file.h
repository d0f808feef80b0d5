// A report file the program appends to, as the run holds it.
#pragma once

#include <string>

#include "platform/owned_file.h"

struct AppendedFile {
    OwnedFile file;
    std::string finalPath;  // the path that opened, as messages name it
    bool failed = false;    // a write or the close has failed
    AppendedFile() = default;
    AppendedFile(const AppendedFile&) = delete;
    AppendedFile& operator=(const AppendedFile&) = delete;
};
