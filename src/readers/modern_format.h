// 7z and RAR 5 archives through libarchive's read API: open by name, step
// through the members, read the current one into the caller's buffer.
// Knows nothing of the run or of the archive interface (modern_reader.h
// puts it behind it); never asks for a password.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/disk.h"
#include "platform/owned_file.h"

// Entries an archive may list, directories included; a longer listing fails.
constexpr int MODERN_MEMBER_MAX = 65536;
// Bytes one open archive may unpack: what is read, and what may be decoded
// to reach it (a solid block is decoded up to the member read from it).
constexpr uint64_t MODERN_DECODE_BUDGET = uint64_t(1) << 30;
// Times the archive may be opened again to go on past a member that failed.
constexpr int MODERN_REOPEN_MAX = 256;

struct ModernLimits {
    int members = MODERN_MEMBER_MAX;
    uint64_t bytes = MODERN_DECODE_BUDGET;
    int reopens = MODERN_REOPEN_MAX;
};

// No stored CRC: libarchive gives none out. It checks a packed member's
// checksum as it decodes, but not that of a RAR 5 member stored unpacked:
// read() checks every RAR 5 member against the CRC-32 or BLAKE2sp its
// header holds (modern_rar5_headers.h), and refuses a stored one that has
// neither it can check.
struct ModernMember {
    std::string name;  // UTF-8 where the archive gives it so
    uint64_t size = 0;
    bool sizeKnown = false;
    bool encrypted = false;
};

enum class ModernRead {
    Ok,        // the whole member, at its listed size
    TooLarge,  // the member holds more than the room
    Failed,    // error() says why
};

class ModernArchive {
public:
    explicit ModernArchive(ModernLimits limits = {});
    ~ModernArchive();
    ModernArchive(const ModernArchive&) = delete;
    ModernArchive& operator=(const ModernArchive&) = delete;

    // False when the file cannot be opened or is no 7z or RAR 5 archive
    // that can be read (a volume of a multi-volume set is not).
    bool open(platform::Disk& disk, const char* fileName);
    // The same on a file already opened that way, unbuffered; it may have
    // been read.
    bool open(OwnedFile file);
    // The listing from its first member again, on the same file, with the
    // limits whole: as the archive opened afresh.
    bool restart();
    // The next regular file. False at the end, or when the archive cannot go
    // on (failed() then, and error() says why). After a member that failed
    // to decode the archive is opened again and the members up to it passed
    // over, so the rest are still listed.
    bool next(ModernMember& member);
    // Reads the current member whole into buf (room bytes), once. A member
    // whose size is listed must come out at exactly that size.
    ModernRead read(uint8_t* buf, uint64_t room, uint64_t& produced);
    void close();

    bool failed() const { return failed_; }
    // After an open that failed: whether the file itself opened, and
    // whether it is a later part of a multi-volume set (its first part
    // speaks for the set).
    bool fileOpened() const;
    bool laterVolume() const { return laterVolume_; }
    const std::string& error() const { return error_; }

    struct State;  // the libarchive handle, the stream and its block

private:
    bool fail(const char* why);
    void startListing();
    void takeError(const char* fallback);
    bool startHandle();
    bool reopen();
    int advance(struct archive_entry*& e);
    void passOver();
    uint64_t skipCost() const;
    const char* refusal() const;
    const char* verify(const uint8_t* buf, uint64_t produced) const;
    ModernRead decode(uint8_t* buf, uint64_t want, uint64_t& produced);

    ModernLimits limits_;
    std::unique_ptr<State> s_;
    bool failed_ = false;
    bool laterVolume_ = false;
    std::string error_;
    int listed_ = 0;            // entries listed, in archive order
    int reopens_ = 0;
    uint64_t spent_ = 0;        // against limits_.bytes
    // What the members passed over unread on this handle may cost to decode
    // when a later member of their block is read; and the same for every
    // member listed so far, which a handle opened again passes over.
    uint64_t passedOver_ = 0;
    uint64_t costBefore_ = 0;
    bool handleDecoded_ = false;  // the handle has decoded since it was opened
    bool reopenWanted_ = false;   // a read failed: the handle's state is unknown
    uint64_t pendingSize_ = 0;    // the current member's listed size
    bool haveMember_ = false;
    bool memberRead_ = false;
    bool memberDecoded_ = false;
    bool memberEncrypted_ = false;
    bool memberSizeKnown_ = false;
    int memberRar5_ = -1;  // the current member's place in the RAR 5 walk; -1 where not reached
};
