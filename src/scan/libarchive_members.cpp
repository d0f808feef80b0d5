#include "scan/libarchive_members.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/disk.h"
#include "run/messages.h"
#include "run/names.h"
#include "run/run.h"
#include "scan/identify.h"
#include "scan/archive_members.h"

#ifdef VORN_HAVE_LIBARCHIVE
#include "libarchive/libarchive_reader.h"
#endif

namespace {

constexpr uint8_t RAR5_SIGNATURE[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

}  // namespace

bool hasRar5Signature(platform::Disk& disk, const char* name) {
    std::FILE* f = disk.openEntry(name);
    if (!f) return false;
    uint8_t head[sizeof RAR5_SIGNATURE];
    const bool match = std::fread(head, 1, sizeof head, f) == sizeof head &&
                       std::memcmp(head, RAR5_SIGNATURE, sizeof head) == 0;
    std::fclose(f);
    return match;
}

void logLibarchiveError(Run& run, const char* line) {
    if (std::FILE* f = openOutputFile(run, "Vorn_7Z", "a")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
    logMessage(run, "%s\n", line);
}

#ifndef VORN_HAVE_LIBARCHIVE

void readRar5Archive(Run& run, const char* name) {
    logMessage(run, "%s is a RAR 5 archive, which this build cannot read\n", printableName(name).c_str());
}

#else

namespace {

void reportArchive(Run& run, const char* name, const std::string& reason) {
    const std::string line = "Cannot read " + printableName(name) + ": " + printableName(reason.c_str());
    logLibarchiveError(run, line.c_str());
}

void reportMember(Run& run, const char* name, const std::string& member, const std::string& reason) {
    const std::string line =
        "Cannot decode " + printableName(member.c_str()) + " in " + printableName(name) + ": " + printableName(reason.c_str());
    logLibarchiveError(run, line.c_str());
}

uint32_t clampSize(uint64_t size) { return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size); }

// Decodes the current member into the image buffer and identifies it under
// the archive's name. With closeFirst the archive is closed before
// identification, which may rename or move the archive file. False when the
// member could not be decoded (the failure is reported).
bool readLibarchiveMember(Run& run, LaArchive& archive, const LaMember& member, const char* name, const char* ext,
                          bool closeFirst) {
    // A member larger than any image is never decoded; identification turns
    // it down on its size.
    if (member.sizeKnown && member.size > IMAGE_MAX_SIZE) {
        if (closeFirst) archive.close();
        identifyImage(run, clampSize(member.size), 0, name, ext);
        return true;
    }
    const uint32_t room = member.sizeKnown ? static_cast<uint32_t>(member.size) : IMAGE_MAX_SIZE;
    if (!reserveImageBuffer(run, room)) return true;
    uint64_t produced = 0;
    const LaRead r = archive.read(run.image.storage.get(), room, produced);
    if (r == LaRead::Failed) {
        reportMember(run, name, member.name, archive.error());
        return false;
    }
    // Only a member of unknown size can overrun the room; one byte past the
    // limit is enough for identification to refuse it.
    const uint32_t size = r == LaRead::TooLarge ? IMAGE_MAX_SIZE + 1 : static_cast<uint32_t>(produced);
    if (closeFirst) archive.close();
    identifyImage(run, size, 0, name, ext);
    return true;
}

void readLibarchiveArchive(Run& run, const char* name, const char* ext) {
    bool programSeen = false;
    int imageCount = 0;

    LaArchive archive;
    if (!archive.open(run.disk, name)) {
        reportArchive(run, name, archive.error());
        return;
    }
    LaMember m;
    while (archive.next(m)) {
        if (m.name.empty() || (m.sizeKnown && m.size == 0)) continue;
        if (isProgramName(m.name.c_str()) && !run.opt.dumpMode) programSeen = true;
        if (!matchExtensionList(run.extensionList, m.name.c_str())) continue;
        if (run.opt.listMode || run.opt.scanMode) {
            if (!readLibarchiveMember(run, archive, m, name, ext, false) && archive.failed()) {
                // Reported with the member; the archive cannot go on.
                return;
            }
        }
        ++imageCount;
    }
    // An archive that cannot be listed to its end is left as it is.
    if (archive.failed()) {
        reportArchive(run, name, archive.error());
        return;
    }
    archive.close();

    if (!run.opt.dumpMode && (imageCount > 1 || programSeen)) {
        reportArchiveRefusal(run, imageCount, name, programSeen);
        return;
    }
    if (run.opt.listMode || run.opt.scanMode) return;

    // Rename and move: the first image member decides for the whole archive.
    if (archive.open(run.disk, name)) {
        while (archive.next(m)) {
            if (!matchExtensionList(run.extensionList, m.name.c_str())) continue;
            readLibarchiveMember(run, archive, m, name, ext, true);
            return;
        }
    }
    if (archive.failed()) {
        reportArchive(run, name, archive.error());
        return;
    }
    logMessage(run, "NO %s %s found in %s\n", SYSTEM_TAG, "ROMS", printableName(name).c_str());
}

}  // namespace

void readSevenZipArchive(Run& run, const char* name) { readLibarchiveArchive(run, name, ".7z"); }

void readRar5Archive(Run& run, const char* name) { readLibarchiveArchive(run, name, ".rar"); }

#endif
