#include "libarchive/libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstddef>
#include <cstdio>
#include <locale.h>
#include <type_traits>
#include <vector>
#include <zlib.h>

#include "libarchive/rar5_headers.h"
#include "libarchive/utf16_names.h"
#include "platform/disk.h"
#include "run/owned_file.h"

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
struct LaArchive::State {
    NamesLocale names = utf8Locale();
    OwnedFile file;
    std::vector<Rar5Entry> rar5;  // the entries of a RAR 5 archive, in libarchive's order
    std::unique_ptr<struct archive, ArchiveFree> handle;
};

LaArchive::LaArchive(LaLimits limits) : limits_(limits) {}
LaArchive::~LaArchive() = default;

bool LaArchive::fail(const char* why) {
    failed_ = true;
    error_ = why;
    return false;
}

void LaArchive::takeError(const char* fallback) {
    const char* text = s_ && s_->handle ? archive_error_string(s_->handle.get()) : nullptr;
    error_ = text && *text ? text : fallback;
}

bool LaArchive::open(platform::Disk& disk, const char* fileName) {
    close();
    failed_ = false;
    error_.clear();
    listed_ = 0;
    spent_ = 0;

    s_ = std::make_unique<State>();
    s_->file.reset(disk.openEntry(fileName));
    if (!s_->file) return fail("Cannot open the file");
    // Unbuffered, the stream never reads ahead of its position, so the
    // descriptor libarchive takes over is where the stream was left.
    std::setvbuf(s_->file.get(), nullptr, _IONBF, 0);
    s_->rar5 = rar5Entries(s_->file.get(), static_cast<size_t>(limits_.members));
    const Utf8Names utf8(s_->names.get());
    s_->handle.reset(archive_read_new());
    struct archive* a = s_->handle.get();
    if (!a) return fail("Out of memory");
    // These two formats only, and no passphrase: an encrypted member is refused.
    archive_read_support_format_7zip(a);
    archive_read_support_format_rar5(a);
    // The descriptor, not the stream: 7z needs to seek, and this libarchive
    // seeks a descriptor but not a stream. The header walk left the stream,
    // and so the descriptor, at the start.
    if (archive_read_open_fd(a, platform::descriptorOf(s_->file.get()), BLOCK_SIZE) != ARCHIVE_OK) {
        takeError("Unrecognized archive format");
        failed_ = true;
        return false;
    }
    return true;
}

bool LaArchive::next(LaMember& member) {
    if (!s_ || !s_->handle || failed_) return false;
    const Utf8Names utf8(s_->names.get());
    for (;;) {
        // A member left unread is passed over, and a solid archive decodes it.
        if (haveMember_ && !memberRead_) spent_ += pendingSize_;
        haveMember_ = false;
        if (spent_ > limits_.bytes) return fail("The archive unpacks to more data than allowed");

        struct archive_entry* e = nullptr;
        const int r = archive_read_next_header(s_->handle.get(), &e);
        if (r == ARCHIVE_EOF) return false;
        if (r < ARCHIVE_WARN || !e) {
            takeError("Damaged archive");
            failed_ = true;
            return false;
        }
        if (++listed_ > limits_.members) return fail("The archive lists more members than allowed");
        if (archive_entry_filetype(e) != AE_IFREG) continue;

        member.name = memberName(s_->handle.get(), e);
        member.sizeKnown = archive_entry_size_is_set(e) != 0;
        const la_int64_t size = archive_entry_size(e);
        member.size = member.sizeKnown && size > 0 ? static_cast<uint64_t>(size) : 0;
        member.encrypted = archive_entry_is_encrypted(e) != 0;
        // libarchive gives one entry per file header, in order; the names
        // agreeing shows the two walks are at the same one.
        const std::vector<Rar5Entry>& heads = s_->rar5;
        const size_t at = static_cast<size_t>(listed_ - 1);
        memberCrcChecked_ = at < heads.size() && heads[at].storedCrc && heads[at].name == member.name;
        memberCrc_ = memberCrcChecked_ ? heads[at].crc : 0;

        haveMember_ = true;
        memberRead_ = false;
        memberEncrypted_ = member.encrypted;
        memberSizeKnown_ = member.sizeKnown;
        pendingSize_ = member.size;
        return true;
    }
}

LaRead LaArchive::read(uint8_t* buf, uint64_t room, uint64_t& produced) {
    produced = 0;
    if (failed_) return LaRead::Failed;
    if (!s_ || !s_->handle || !haveMember_) {
        error_ = "No member to read";
        return LaRead::Failed;
    }
    if (memberRead_) {
        error_ = "The member was read already";
        return LaRead::Failed;
    }
    memberRead_ = true;
    const Utf8Names utf8(s_->names.get());
    if (memberEncrypted_) {
        error_ = "The member is encrypted";
        spent_ += pendingSize_;
        return LaRead::Failed;
    }
    // Read up to the listed size (or the room), then one byte more, which
    // must not come.
    const uint64_t want = memberSizeKnown_ && pendingSize_ < room ? pendingSize_ : room;
    for (;;) {
        uint8_t probe;
        const bool atEnd = produced == want;
        uint8_t* to = atEnd ? &probe : buf + produced;
        const uint64_t left = atEnd ? 1 : want - produced;
        const size_t step = left < READ_STEP ? static_cast<size_t>(left) : READ_STEP;
        const la_ssize_t got = archive_read_data(s_->handle.get(), to, step);
        if (got < 0) {
            takeError("Damaged data");
            if (got < ARCHIVE_WARN) failed_ = true;
            return LaRead::Failed;
        }
        if (got == 0) break;
        spent_ += static_cast<uint64_t>(got);
        if (spent_ > limits_.bytes) {
            fail("The archive unpacks to more data than allowed");
            return LaRead::Failed;
        }
        if (atEnd) {
            if (memberSizeKnown_ && want == pendingSize_) {
                error_ = "The member holds more data than its listed size";
                return LaRead::Failed;
            }
            error_ = "The member is larger than the room for it";
            return LaRead::TooLarge;
        }
        produced += static_cast<uint64_t>(got);
    }
    if (memberSizeKnown_ && produced != pendingSize_) {
        error_ = "The member holds less data than its listed size";
        return LaRead::Failed;
    }
    if (memberCrcChecked_ && static_cast<uint32_t>(crc32(0L, buf, static_cast<uInt>(produced))) != memberCrc_) {
        error_ = "The member's data does not match its CRC-32";
        return LaRead::Failed;
    }
    return LaRead::Ok;
}

bool LaArchive::fileOpened() const { return s_ && s_->file; }

void LaArchive::close() {
    s_.reset();
    haveMember_ = false;
}
