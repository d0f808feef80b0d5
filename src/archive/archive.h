// One way to read every archive format: open an archive by its name (or
// take the file already opened), step through its members in archive
// order, read the current member, list again from the start, close. Each
// format gives these few calls, and what the members mean to a run (which
// are images, when a stored CRC is trusted, when an archive is refused) is
// decided above, once for all formats. A reader knows nothing of the run.
//
// The calls suit a reader that can only go forward: members come once, in
// order; only the current member can be read, at most once; a reader that
// needs the listing first (ZIP's central directory) takes it at open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/archive_fault.h"

// The member next() has reached. name and nameLength are as the archive
// gives them; name stays valid until the next call to next() or close().
struct ArchiveMember {
    const char* name = "";
    uint32_t nameLength = 0;
    uint32_t size = 0;       // unpacked size, as the archive states it
    bool sizeKnown = true;   // false: size is 0, and only a read shows the length
    // False where the reader cannot give it: 7z and RAR 5 keep CRCs, but
    // the library that reads them does not hand them out.
    bool crcStored = false;
    uint32_t crc = 0;        // the stored CRC-32 when crcStored
};

// What reading the current member gave.
struct ArchiveRead {
    bool ok = false;              // read to its end without a failure
    bool kept = false;            // its bytes are in the caller's buffer
    uint32_t produced = 0;        // bytes it gave, kept or not
    bool endedAtSize = true;      // a RAR member's data ended at its stated size (not short of it, not past it)
    bool beyondRoom = false;      // a member of unknown size held more than the room
    ArchiveFault fault;           // why it failed, from a reader that says
};

class ArchiveReader {
public:
    virtual ~ArchiveReader() = default;

    // The next member in archive order; false when there are no more (the
    // end, a damaged listing, or a reader that has been closed).
    virtual bool next(ArchiveMember& member) = 0;

    // Reads the current member. With a buffer of `room` bytes, a member
    // whose stated size fits is kept there: the bytes it produced, zeros
    // after them up to that size; one of unknown size is kept when it fits
    // the room, and otherwise gives beyondRoom. Without a buffer (null) the
    // RAR reader decodes and counts the member only, so that a member too
    // large to hold still shows whether it reads; the other readers give a
    // failed read that produced nothing.
    virtual ArchiveRead read(uint8_t* to, uint32_t room) = 0;

    // Lets go of the archive's file while the member just read is being
    // identified, since identification may move the archive. A reader that
    // supports it reopens the archive by name for a later read; the others
    // keep the file.
    virtual void release() {}

    // Starts the listing again at the first member, on the file already
    // open: every member, every read and every failure then come as from
    // the archive opened afresh, as long as the file has not changed. False
    // when it cannot (closed, released, or the file no longer reads; then
    // listingFault() may say why).
    virtual bool restart() = 0;

    // Why next() gave false before the end of the listing, from a reader
    // that says; none at the end, and after a read that broke the archive
    // (that read said why).
    virtual ArchiveFault listingFault() const { return {}; }

    // Closes the file and frees what the reader holds; next() then gives
    // nothing. Destroying a reader closes it as well.
    virtual void close() = 0;
};

enum class ArchiveOpen {
    Opened,
    NotArchive,  // the file opened but is not an archive of this format
    Unreadable,  // the file could not be opened at all
    LaterPart,   // a later part of a multi-volume set, which its first part speaks for
};

struct ArchiveOpening {
    ArchiveOpen status = ArchiveOpen::Unreadable;
    std::unique_ptr<ArchiveReader> reader;  // set when Opened
    ArchiveFault fault;                     // otherwise why, from a reader that says
};
