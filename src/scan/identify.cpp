#include "scan/identify.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "run/crc32.h"
#include "run/messages.h"
#include "run/run.h"
#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "rename/rename.h"
#include "run/ascii.h"
#include "run/byte_order.h"
#include "run/names.h"
#include "platform/owned_file.h"
#include "run/report_files.h"

namespace {

// Size of a part from its directory entry; 0 for a directory or a name not
// found. A part of 4 GiB or more has its low bits, and `huge` set.
uint32_t partSize(platform::Disk& disk, const char* name, bool& huge) {
    huge = false;
    std::vector<platform::DirEntry> entries;
    if (!disk.listDirectory(".", entries)) return 0;
    for (const platform::DirEntry& e : entries)
        if (e.name == name) {
            huge = !e.isDirectory && e.sizeHigh != 0;
            return e.isDirectory ? 0 : e.sizeLow;
        }
    return 0;
}

// How reading n bytes of a file went: all of them, a failing read (its
// error number kept), or the file ending sooner or going on longer than it
// was listed.
struct FileRead {
    bool whole = false;
    bool failed = false;
    int error = 0;
};

// Reads n bytes to `to`; with `toEnd`, the file must end right after them
// (one byte more is asked for: room for it lies in the buffer's slack).
FileRead readExactly(std::FILE* f, uint8_t* to, size_t n, bool toEnd) {
    errno = 0;
    const size_t got = readAll(f, to, toEnd ? n + 1 : n);
    FileRead r;
    r.failed = std::ferror(f) != 0;
    r.error = errno ? errno : EIO;
    r.whole = !r.failed && got == n;
    return r;
}

// One line for a file that did not read as listed; nothing of it is used.
void sayReadFailure(Run& run, const char* name, const FileRead& r) {
    const std::string shown = printableName(name);
    if (r.failed)
        logMessage(run, "Cannot read %s: %s\n", shown.c_str(), std::strerror(r.error));
    else
        logMessage(run, "Cannot read %s: its size changed since it was listed\n", shown.c_str());
}

// Reads a part's data to `to`: first its 512-byte header where it has one
// (the data then overwrites it), then `take` bytes. False, and said, when
// the part does not read that far.
bool readPart(Run& run, std::FILE* f, uint8_t* to, bool header, uint32_t take, const char* part) {
    FileRead got{.whole = true};
    if (header) got = readExactly(f, to, 512, false);
    if (got.whole) got = readExactly(f, to, take, false);
    if (!got.whole) sayReadFailure(run, part, got);
    return got.whole;
}

}  // namespace

bool reserveImageBuffer(Run& run, uint32_t size) {
    ImageBuffer& b = run.image;
    if (size < b.capacity) return b.storage != nullptr;
    b.storage.reset();
    b.storage.reset(static_cast<uint8_t*>(
        ::operator new[](static_cast<size_t>(size) + IMAGE_SLACK, std::align_val_t(IMAGE_ALIGN), std::nothrow)));
    b.capacity = size;
    if (!b.storage) logMessage(run, "Oops. No memory! Trying to shutdown\n");
    return b.storage != nullptr;
}

void releaseImageBuffer(Run& run) {
    run.image.storage.reset();
    run.image.capacity = 0;
}

bool isMsx2Image(const uint8_t* data, uint32_t size) {
    if (size >= 2 && data[0] == 'A' && data[1] == 'B') return true;
    return size == 0x40000 && data[64] == 0x44 && data[65] == 0xEE && data[66] == 0x44 && data[67] == 0x44;
}

namespace {

// How the in-order read of a plain file went, in the terms of readExactly.
FileRead entryReadOf(const platform::EntryRead& e, size_t size) {
    FileRead r;
    r.failed = e.error != 0;
    r.error = e.error;
    r.whole = !r.failed && e.got == size;
    return r;
}

// The file read ahead is used while its name still leads to the file that
// was read, as it was.
bool stillTheFileRead(Run& run, const char* name, const AheadRead* ahead) {
    if (!ahead || !ahead->opened) return false;
    platform::FileIdentity now;
    return run.disk.entryIdentity(name, now) && now == ahead->id;
}

}  // namespace

void readPlainFile(Run& run, const char* name, uint32_t size, const AheadRead* ahead) {
    if (!matchExtensionList(run.extensionList, name)) return;
    // A file above the image limit is never read: identification rejects it
    // on its size alone, and reserving its size could starve later files.
    const bool tooLarge = size > IMAGE_MAX_SIZE;
    if (!tooLarge && !reserveImageBuffer(run, size)) return;
    const bool used = stillTheFileRead(run, name, ahead);
    // The name is the listing's, whole; what is read is what a move checks.
    platform::FileIdentity id;
    platform::EntryRead got;
    if (used) {
        id = ahead->id;
        got = {.opened = true, .got = ahead->got, .error = ahead->error};
    } else if (tooLarge) {
        const OwnedFile f{run.disk.openEntry(name, &id)};
        got.opened = f != nullptr;
        got.got = size;
    } else {
        // One byte more is asked for: the file must end right after the
        // listed size, and room for it lies in the buffer's slack.
        got = run.disk.readEntry(name, run.image.storage.get(), static_cast<size_t>(size) + 1, &id);
    }
    if (!got.opened) {
        logMessage(run, "Cannot open %s\n", printableName(name).c_str());
        return;
    }
    if (run.handled.checked) {
        run.handled.known = true;
        run.handled.id = id;
    }
    // What is identified is the whole file as listed: a read that fails, or
    // a file that has since become shorter or longer, gives no image.
    const FileRead r = entryReadOf(got, size);
    if (!r.whole) {
        sayReadFailure(run, name, r);
        return;
    }
    if (used)
        identifyBytes(run, ahead->data, size, ahead->crc, ahead->crcDone, name);
    else
        identifyImage(run, size, 0, name);
}

uint32_t joinMultipart(Run& run, uint8_t* data, const char* name, uint32_t size) {
    const size_t nameLen = std::strlen(name);
    size_t counter;
    bool lettered = false;
    if (std::strstr(name, "A.078") || std::strstr(name, "a.078")) {
        if (nameLen < 2 || upperAscii(name[0]) != 'S' || upperAscii(name[1]) != 'F') return size;
        if (nameLen < 5) return size;
        counter = nameLen - 5;
        lettered = true;
    } else if (std::strstr(name, ".1")) {
        counter = nameLen - 1;
    } else {
        return size;
    }

    // The join stops where the next part would not fit in the storage.
    const size_t room = run.image.storage ? static_cast<size_t>(run.image.capacity) + IMAGE_SLACK : 0;
    std::string part = name;
    uint8_t* write = data + size;
    uint32_t total = size;
    bool found = false;
    for (;;) {
        part[counter] = static_cast<char>(part[counter] + 1);
        OwnedFile f{run.disk.openEntry(part.c_str())};
        if (!f) break;
        if (!found) logMessage(run, "Scanning Multipart file %s\n", printableName(part.c_str()).c_str());
        found = true;
        bool huge = false;
        const uint32_t len = partSize(run.disk, part.c_str(), huge);
        std::fprintf(run.out, "len: %d\n", static_cast<int>(len));
        if (len > 512) {
            const uint32_t r = len % 1024;
            const size_t used = static_cast<size_t>(write - run.image.storage.get());
            const uint32_t take = len - r;
            // A part of 4 GiB or more would not fit either.
            if (huge || used + 512 + take > room) break;
            if (!readPart(run, f.get(), write, r == 512, take, part.c_str())) return 0;
            write += take;
            total += take;
        }
    }
    if (!found) return size;

    std::string out(name);
    const size_t cut = static_cast<size_t>(fileExtension(name) - name);
    out.resize(lettered && cut > 0 ? cut - 1 : cut);
    out += ".smd";
    // Made new: whatever already has the name is never written over.
    if (OwnedFile f{run.disk.openFile(out.c_str(), "wbx")}) {
        const bool written = std::fwrite(data, 1, total, f.get()) == total;
        if (!closeChecked(f) || !written) logMessage(run, "Cannot write %s\n", printableName(out.c_str()).c_str());
    } else if (run.disk.entryKind(out.c_str()) != platform::EntryKind::Missing) {
        logMessage(run, "Cannot write %s: the name is taken\n", printableName(out.c_str()).c_str());
    }
    return total;
}

namespace {

bool sizeAccepted(Run& run, uint32_t size, const char* name) {
    if (size >= IMAGE_MIN_SIZE && size <= IMAGE_MAX_SIZE) return true;
    logMessage(run, "Unrecognized image size in %s\n", printableName(name).c_str());
    return false;
}

bool formatAccepted(Run& run, const uint8_t* data, uint32_t size, const char* name) {
    if (isMsx2Image(data, size)) return true;
    logMessage(run, "NOT in %s Format --> %s\n", SYSTEM_TAG, printableName(name).c_str());
    return false;
}

// The entry an image is: where an entry with its CRC gives a hash, the one
// its bytes confirm; an image with the CRC but not the hash is unknown, and
// said so.
int catalogueEntry(Run& run, uint32_t crc, const uint8_t* data, uint32_t size, const char* name) {
    const RunCatalogue& cat = *run.catalogue;
    if (!cat.needsHash(crc)) return cat.findByCrc(crc);
    const CatalogueMatch m = cat.match(crc, data, size);
    if (m.kind != CatalogueMatchKind::HashMismatch) return m.entry;
    logMessage(run, "%s", cat.hashMismatchLine(printableName(name).c_str(), m.entry).c_str());
    return -1;
}

// What becomes of an image once its CRC is known: renamed, listed.
void recordImage(Run& run, uint32_t crc, const uint8_t* data, uint32_t size, const char* name, const char* archiveExt) {
    char crcText[9];
    std::snprintf(crcText, sizeof crcText, "%08x", crc);

    const int index = catalogueEntry(run, crc, data, size, name);
    if (run.opt.renameMode || run.opt.dumpMode) renameEntry(run, index, name, archiveExt);

    if (!run.opt.scanMode) return;
    if (run.opt.scanNewOnly && !run.opt.deepScan && index != -1) return;
    if (!run.scanListing.file && !openAppendedFile(run, SCAN_LISTING, run.scanListing)) return;
    const std::string stem(name, static_cast<size_t>(fileExtension(name) - name));
    const std::string line = "\"" + std::string(crcText) + " " + printableName(stem.c_str()) + "\",\n";
    logMessage(run, "%s", line.c_str());
    appendText(run, run.scanListing, line);
}

}  // namespace

void identifyImage(Run& run, uint32_t size, uint32_t crc, const char* name, const char* archiveExt) {
    if (!sizeAccepted(run, size, name)) return;
    uint8_t* data = run.image.storage.get();
    if (!archiveExt && (run.opt.listMode || run.opt.scanMode) && matchExtensionList(".1.078", name))
        size = joinMultipart(run, data, name, size);
    if (size == 0) return;

    if (crc == 0) {
        if (!formatAccepted(run, data, size, name)) return;
        crc = crc32Update(0, data, size);
    }
    recordImage(run, crc, data, size, name, archiveExt);
}

void identifyBytes(Run& run, const uint8_t* data, uint32_t size, uint32_t crc, bool crcDone, const char* name) {
    if (!sizeAccepted(run, size, name) || !formatAccepted(run, data, size, name)) return;
    recordImage(run, crcDone ? crc : crc32Update(0, data, size), data, size, name, nullptr);
}
