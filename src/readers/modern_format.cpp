#include "readers/modern_format.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <type_traits>
#include <utility>
#include <vector>
#include <zlib.h>

#ifdef VORN_HAVE_LIBB2
#include <blake2.h>
#endif

#include "readers/modern_lazy_libraries.h"
#include "readers/modern_rar5_headers.h"
#include "readers/modern_sevenzip_methods.h"
#include "readers/modern_utf16_names.h"
#include "readers/signatures.h"
#include "platform/disk.h"
#include "platform/owned_file.h"

namespace {

// What libarchive reads from the descriptor at a time.
constexpr size_t BLOCK_SIZE = 65536;
// Pieces handed to archive_read_data, so the budget is checked as it goes.
constexpr size_t READ_STEP = 65536;

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

#ifndef _WIN32
// libarchive turns 7z names (UTF-16) into the thread's locale: under a
// UTF-8 locale every name comes through. The program's own locale is left
// alone; this thread takes the UTF-8 one for the span of each call.
class Utf8Names {
public:
    explicit Utf8Names(locale_t names) : saved_(names ? uselocale(names) : nullptr) {}
    ~Utf8Names() {
        if (saved_) uselocale(saved_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t saved_;
};

struct LocaleFree {
    void operator()(locale_t l) const { freelocale(l); }
};

using NamesLocale = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFree>;
NamesLocale utf8Locale() { return NamesLocale(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0))); }
#else
// libarchive for Windows converts names itself; the locale plays no part.
struct NamesLocale {
    std::nullptr_t get() const { return nullptr; }
};
NamesLocale utf8Locale() { return {}; }
struct Utf8Names {
    explicit Utf8Names(std::nullptr_t) {}
};
#endif

// The member's name in UTF-8. libarchive for Windows keeps a name in the
// form the archive gives it (a 7z name as UTF-16, a RAR 5 name as UTF-8) and
// makes every other form through the ANSI code page, which fails or
// best-fits what does not fit ("ū" as "u").
std::string memberName([[maybe_unused]] struct archive* a, struct archive_entry* e) {
#ifdef _WIN32
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    if ((archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_7ZIP) {
        if (const wchar_t* w = archive_entry_pathname_w(e)) return utf8FromUtf16(reinterpret_cast<const char16_t*>(w));
    }
#endif
    const char* name = archive_entry_pathname_utf8(e);
    if (!name) name = archive_entry_pathname(e);
    return name ? name : "";
}

}  // namespace

// The handle is declared after the file: it is freed first, while the
// descriptor it reads is still open. libarchive never closes the descriptor.
struct ModernArchive::State {
    NamesLocale names = utf8Locale();
    OwnedFile file;
    bool rar5 = false;
    Rar5Walk walk;  // a RAR 5 archive's headers, in libarchive's order
    std::unique_ptr<struct archive, ArchiveFree> handle;
};

ModernArchive::ModernArchive(ModernLimits limits) : limits_(limits) {}
ModernArchive::~ModernArchive() = default;

bool ModernArchive::fail(const char* why) {
    failed_ = true;
    error_ = why;
    return false;
}

// libarchive's words, but a method it cannot decode by its name.
void ModernArchive::takeError(const char* fallback) {
    const char* text = s_ && s_->handle ? archive_error_string(s_->handle.get()) : nullptr;
    error_ = text && *text ? text : fallback;
    const std::string named = undecodableMethod(error_.c_str());
    if (!named.empty()) error_ = named;
}

// A handle on the file from its start.
bool ModernArchive::startHandle() {
    std::rewind(s_->file.get());
    std::fflush(s_->file.get());
    s_->handle.reset(archive_read_new());
    struct archive* a = s_->handle.get();
    if (!a) return fail("Out of memory");
    // These two formats only, and no passphrase: an encrypted member is refused.
    archive_read_support_format_7zip(a);
    archive_read_support_format_rar5(a);
    // The descriptor, not the stream: 7z needs to seek, and this libarchive
    // seeks a descriptor but not a stream.
    if (archive_read_open_fd(a, platform::descriptorOf(s_->file.get()), BLOCK_SIZE) != ARCHIVE_OK) {
        takeError("Unrecognized archive format");
        failed_ = true;
        return false;
    }
    handleDecoded_ = false;
    passedOver_ = 0;
    return true;
}

bool ModernArchive::open(platform::Disk& disk, const char* fileName) {
    OwnedFile file(disk.openEntry(fileName));
    // Unbuffered, the stream never reads ahead of its position, so the
    // descriptor libarchive takes over is where the stream was left.
    if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return open(std::move(file));
}

// The counts of a listing from the start.
void ModernArchive::startListing() {
    failed_ = false;
    error_.clear();
    listed_ = 0;
    reopens_ = 0;
    spent_ = costBefore_ = 0;
    reopenWanted_ = false;
    haveMember_ = false;
}

bool ModernArchive::open(OwnedFile file) {
    close();
    startListing();
    laterVolume_ = false;

    s_ = std::make_unique<State>();
    s_->file = std::move(file);
    if (!s_->file) return fail("Cannot open the file");
    if (const char* why = libarchiveMissing()) return fail(why);
    std::rewind(s_->file.get());
    uint8_t head[sizeof RAR5_SIGNATURE] = {};
    s_->rar5 = std::fread(head, 1, sizeof head, s_->file.get()) == sizeof head &&
               std::memcmp(head, RAR5_SIGNATURE, sizeof head) == 0;
    std::rewind(s_->file.get());
    if (s_->rar5) s_->walk = rar5Walk(s_->file.get(), static_cast<size_t>(limits_.members));
    if (s_->walk.volume) {
        laterVolume_ = s_->walk.laterVolume;
        return fail("Multi-volume archives are not read");
    }
    const Utf8Names utf8(s_->names.get());
    return startHandle();
}

bool ModernArchive::restart() {
    if (!s_ || !s_->file) return false;
    startListing();
    const Utf8Names utf8(s_->names.get());
    return startHandle();
}

// The archive opened again and passed over up to the member last listed,
// none of them read, so nothing is decoded to get there.
bool ModernArchive::reopen() {
    reopenWanted_ = false;
    if (++reopens_ > limits_.reopens) return fail("Too many members failed; the rest were not examined");
    if (!startHandle()) return false;
    for (int at = 0; at < listed_; ++at) {
        struct archive_entry* e = nullptr;
        if (archive_read_next_header(s_->handle.get(), &e) < ARCHIVE_WARN || !e) {
            takeError("Damaged archive");
            failed_ = true;
            return false;
        }
    }
    passedOver_ = costBefore_;
    return true;
}

// The next header. A failure on a handle that has decoded may be what that
// decoding left behind: the archive is opened again to go on from there.
int ModernArchive::advance(struct archive_entry*& e) {
    for (;;) {
        if (reopenWanted_ && !reopen()) return ARCHIVE_FATAL;
        const int r = archive_read_next_header(s_->handle.get(), &e);
        if (r >= ARCHIVE_WARN || r == ARCHIVE_EOF || !handleDecoded_) return r;
        reopenWanted_ = true;
    }
}

// What passing over the current member may decode: a RAR 5 member stored,
// or packed in an archive that is not solid, is stepped over unread.
uint64_t ModernArchive::skipCost() const {
    if (!s_->rar5) return pendingSize_;
    if (memberRar5_ < 0) return pendingSize_;
    return s_->walk.entries[static_cast<size_t>(memberRar5_)].stored || !s_->walk.solid ? 0 : pendingSize_;
}

// The current member left undecoded. A handle that has decoded may decode it
// to step over it; where that would pass the budget, a handle opened again
// steps over it without decoding.
void ModernArchive::passOver() {
    const uint64_t cost = skipCost();
    costBefore_ += cost;
    if (!handleDecoded_) {
        passedOver_ += cost;
    } else if (spent_ + cost > limits_.bytes) {
        reopenWanted_ = true;
    } else {
        spent_ += cost;
    }
}

bool ModernArchive::next(ModernMember& member) {
    if (!s_ || !s_->handle || failed_) return false;
    const Utf8Names utf8(s_->names.get());
    for (;;) {
        if (haveMember_ && !memberDecoded_) passOver();
        haveMember_ = false;
        if (spent_ > limits_.bytes) return fail("The archive unpacks to more data than allowed");

        struct archive_entry* e = nullptr;
        const int r = advance(e);
        if (failed_) return false;
        if (r == ARCHIVE_EOF) return false;
        if (r < ARCHIVE_WARN || !e) {
            takeError("Damaged archive");
            failed_ = true;
            return false;
        }
        if (s_->walk.headersEncrypted) return fail("The archive header is encrypted");
        if (++listed_ > limits_.members) return fail("The archive lists more members than allowed");
        if (archive_entry_filetype(e) != AE_IFREG) continue;

        member.name = memberName(s_->handle.get(), e);
        member.sizeKnown = archive_entry_size_is_set(e) != 0;
        const la_int64_t size = archive_entry_size(e);
        member.size = member.sizeKnown && size > 0 ? static_cast<uint64_t>(size) : 0;
        // libarchive gives one entry per file header, in order; the names
        // agreeing shows the two walks are at the same one.
        const std::vector<Rar5Entry>& heads = s_->walk.entries;
        const size_t at = static_cast<size_t>(listed_ - 1);
        memberRar5_ = s_->rar5 && at < heads.size() && heads[at].name == member.name ? static_cast<int>(at) : -1;
        member.encrypted = archive_entry_is_encrypted(e) != 0 || (memberRar5_ >= 0 && heads[at].encrypted);

        haveMember_ = true;
        memberRead_ = memberDecoded_ = false;
        memberEncrypted_ = member.encrypted;
        memberSizeKnown_ = member.sizeKnown;
        pendingSize_ = member.size;
        return true;
    }
}

// Why the current member is not decoded at all: encrypted, or a RAR 5
// member whose bytes could not be told right from wrong.
const char* ModernArchive::refusal() const {
    if (memberEncrypted_) return "The member is encrypted";
    if (!s_->rar5) return nullptr;
    // Not reached by the header walk: whether it is encrypted, and its
    // hash, are unknown.
    if (memberRar5_ < 0) return "The member's data cannot be verified";
    const Rar5Entry& h = s_->walk.entries[static_cast<size_t>(memberRar5_)];
    if (!h.stored || h.hasCrc) return nullptr;
#ifdef VORN_HAVE_LIBB2
    if (h.hasBlake2)
        return blake2spAvailable() ? nullptr : "The member's data cannot be verified: libb2 cannot be loaded";
#else
    if (h.hasBlake2) return "The member's data cannot be verified: this build has no BLAKE2sp";
#endif
    return "The member's data cannot be verified";
}

// libarchive checks a packed RAR 5 member, not one stored unpacked; the
// hashes its header holds are checked here for every member.
const char* ModernArchive::verify(const uint8_t* buf, uint64_t produced) const {
    if (!s_->rar5 || memberRar5_ < 0) return nullptr;
    const Rar5Entry& h = s_->walk.entries[static_cast<size_t>(memberRar5_)];
    if (h.hasCrc && static_cast<uint32_t>(crc32(0L, buf, static_cast<uInt>(produced))) != h.crc)
        return "The member's data does not match its CRC-32";
#ifdef VORN_HAVE_LIBB2
    uint8_t sum[RAR5_BLAKE2_SIZE];
    if (h.hasBlake2 && (blake2sp(sum, buf, nullptr, sizeof sum, static_cast<size_t>(produced), 0) != 0 ||
                        std::memcmp(sum, h.blake2, sizeof sum) != 0))
        return "The member's data does not match its BLAKE2sp hash";
#endif
    return nullptr;
}

// Reads up to `want` bytes (the listed size, or the room), then one byte
// more, which must not come.
ModernRead ModernArchive::decode(uint8_t* buf, uint64_t want, uint64_t& produced) {
    for (;;) {
        if (spent_ > limits_.bytes) {
            fail("The archive unpacks to more data than allowed");
            return ModernRead::Failed;
        }
        uint8_t probe;
        const bool atEnd = produced == want;
        uint8_t* to = atEnd ? &probe : buf + produced;
        const uint64_t left = atEnd ? 1 : want - produced;
        const size_t step = left < READ_STEP ? static_cast<size_t>(left) : READ_STEP;
        const la_ssize_t got = archive_read_data(s_->handle.get(), to, step);
        if (got < 0) {
            takeError("Damaged data");
            reopenWanted_ = true;
            return ModernRead::Failed;
        }
        if (got == 0) break;
        spent_ += static_cast<uint64_t>(got);
        if (atEnd) {
            if (memberSizeKnown_ && want == pendingSize_) {
                error_ = "The member holds more data than its listed size";
                return ModernRead::Failed;
            }
            error_ = "The member is larger than the room for it";
            return ModernRead::TooLarge;
        }
        produced += static_cast<uint64_t>(got);
    }
    return ModernRead::Ok;
}

ModernRead ModernArchive::read(uint8_t* buf, uint64_t room, uint64_t& produced) {
    produced = 0;
    if (failed_) return ModernRead::Failed;
    if (!s_ || !s_->handle || !haveMember_) {
        error_ = "No member to read";
        return ModernRead::Failed;
    }
    if (memberRead_) {
        error_ = "The member was read already";
        return ModernRead::Failed;
    }
    memberRead_ = true;
    const Utf8Names utf8(s_->names.get());
    if (const char* why = refusal()) {
        error_ = why;
        return ModernRead::Failed;
    }
    // Reaching the member decodes what its block holds before it.
    memberDecoded_ = handleDecoded_ = true;
    spent_ += passedOver_;
    passedOver_ = 0;
    costBefore_ += skipCost();
    const ModernRead got = decode(buf, memberSizeKnown_ && pendingSize_ < room ? pendingSize_ : room, produced);
    if (got != ModernRead::Ok) return got;
    if (memberSizeKnown_ && produced != pendingSize_) {
        error_ = "The member holds less data than its listed size";
        return ModernRead::Failed;
    }
    if (const char* why = verify(buf, produced)) {
        error_ = why;
        return ModernRead::Failed;
    }
    return ModernRead::Ok;
}

bool ModernArchive::fileOpened() const { return s_ && s_->file; }

void ModernArchive::close() {
    s_.reset();
    haveMember_ = false;
}
