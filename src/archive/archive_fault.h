// Why an archive, its listing or one of its members did not read: one type
// for every reader, which the member rules print.
#pragma once

#include <string>

enum class FaultKind {
    None,
    FileSystem,      // the file could not be read as the disk holds it
    Damaged,         // the archive's own data does not hold together
    Unsupported,     // a part of the format this reader does not unpack
    VersionRefused,  // packed by a version this reader cannot unpack
};

struct ArchiveFault {
    FaultKind kind = FaultKind::None;
    std::string reason;  // the reader's words; may be empty

    explicit operator bool() const { return kind != FaultKind::None; }
};
