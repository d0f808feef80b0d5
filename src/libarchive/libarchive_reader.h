// 7z and RAR 5 archives through libarchive's read API: open by name, step
// through the members, read the current one into the caller's buffer; and
// the same behind the archive interface. Knows nothing of the run; never
// asks for a password.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/disk.h"

struct ArchiveOpening;  // archive/archive.h

// Entries an archive may list, directories included; a longer listing fails.
constexpr int LA_MEMBER_MAX = 65536;
// Bytes one open archive may unpack: what is read, and what is passed over
// unread (a solid archive decodes the members it skips).
constexpr uint64_t LA_DECODE_BUDGET = uint64_t(1) << 30;

struct LaLimits {
    int members = LA_MEMBER_MAX;
    uint64_t bytes = LA_DECODE_BUDGET;
};

// No stored CRC: libarchive checks a member's checksum as it decodes and
// gives none out.
struct LaMember {
    std::string name;  // UTF-8 where the archive gives it so
    uint64_t size = 0;
    bool sizeKnown = false;
    bool encrypted = false;
};

enum class LaRead {
    Ok,        // the whole member, at its listed size
    TooLarge,  // the member holds more than the room
    Failed,    // error() says why
};

class LaArchive {
public:
    explicit LaArchive(LaLimits limits = {});
    ~LaArchive();
    LaArchive(const LaArchive&) = delete;
    LaArchive& operator=(const LaArchive&) = delete;

    // False when the file cannot be opened or is no 7z or RAR 5 archive.
    bool open(platform::Disk& disk, const char* fileName);
    // The next regular file. False at the end, or when the archive cannot go
    // on (failed() then, and error() says why).
    bool next(LaMember& member);
    // Reads the current member whole into buf (room bytes), once. A member
    // whose size is listed must come out at exactly that size.
    LaRead read(uint8_t* buf, uint64_t room, uint64_t& produced);
    void close();

    bool failed() const { return failed_; }
    // After an open that failed: whether the file itself opened.
    bool fileOpened() const;
    const std::string& error() const { return error_; }

    struct State;  // the libarchive handle, the stream and its block

private:
    bool fail(const char* why);
    void takeError(const char* fallback);

    LaLimits limits_;
    std::unique_ptr<State> s_;
    bool failed_ = false;
    std::string error_;
    int listed_ = 0;
    uint64_t spent_ = 0;        // against limits_.bytes
    uint64_t pendingSize_ = 0;  // the current member's listed size
    bool haveMember_ = false;
    bool memberRead_ = false;
    bool memberEncrypted_ = false;
    bool memberSizeKnown_ = false;
    // A RAR 5 member stored unpacked: libarchive does not check its CRC-32.
    bool memberCrcChecked_ = false;
    uint32_t memberCrc_ = 0;
};

// An archive behind the archive interface, each open with limits of its own.
// Members have no stored CRC; a size beyond 32 bits is given as UINT32_MAX.
// Every failure carries libarchive's reason, or ours where the limits or
// the sizes are what failed.
ArchiveOpening openLibarchiveReader(platform::Disk& disk, const char* fileName, LaLimits limits = {});
