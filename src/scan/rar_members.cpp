/*
 * Sorts the members of a RAR archive into images, programs and the rest, and passes the images on
 * to be identified. A first pass over the member list counts images and notes programs, and in
 * list and scan modes also identifies each image as it goes. In the other modes a second pass, run
 * only if the archive was not refused, lets the first matching member stand for the whole archive.
 * Members that need decoding go through the shared image buffer in the run, so each is identified
 * before the next is extracted.
 */
#include "scan/rar_members.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "run/messages.h"
#include "run/run.h"
#include "catalogue/catalogue.h"
#include "rar/rar_archive.h"
#include "scan/identify.h"
#include "scan/libarchive_members.h"
#include "run/names.h"
#include "scan/zip_members.h"

namespace {

// The length test comes first because the pointer to the last four characters would otherwise
// start before a short name; "A.ExE" matches, "exe" does not.
bool endsWithExe(const char* name) {
    const size_t n = std::strlen(name);
    if (n < 4) return false;
    const char* e = name + n - 4;
    return e[0] == '.' && (e[1] == 'e' || e[1] == 'E') && (e[2] == 'x' || e[2] == 'X') &&
           (e[3] == 'e' || e[3] == 'E');
}

}  // namespace

void logRarError(Run& run, const char* text, const char* name) {
    std::FILE* f = openOutputFile(run, "Vorn_RAR", "a");
    if (!f) return;
    const std::string shown = printableName(name);
    std::fprintf(f, "%s %s\n", text, shown.c_str());
    logMessage(run, "%s %s\n", text, shown.c_str());
    std::fclose(f);
}

void readRarMember(Run& run, const char* member, uint32_t listedSize, const char* name, RarBudget* budget) {
    // Cleared first, so that the flag tested after a failure speaks of this member only.
    run.rar3Seen = 0;
    std::unique_ptr<uint8_t[]> data;
    uint32_t produced = 0;
    // A member above the image limit can never be an image: it is decoded
    // and counted but not kept, so that its announced size is never
    // allocated; identification then rejects it on its size alone.
    if (!rarExtractMember(name, member, data, produced, run.rar3Seen, budget, IMAGE_MAX_SIZE)) {
        logMessage(run, "Error reading %s ... skipping\n", printableName(name).c_str());
        if (run.rar3Seen) logMessage(run, "Cannot process RAR3 format for %s\n", printableName(member).c_str());
        run.fromArchive = 0;
        run.rar3Seen = 0;
        return;
    }
    if (produced != listedSize) logRarError(run, "unrar: error unpacking", name);
    // Without decoded bytes, identification would run on whatever the buffer held before.
    if (!data && listedSize <= IMAGE_MAX_SIZE) {
        logRarError(run, "unrar: error unpacking", name);
        run.rar3Seen = 0;
        return;
    }
    if (data && listedSize <= IMAGE_MAX_SIZE) {
        if (!reserveImageBuffer(run, listedSize)) return;
        // The buffer holds what the member gave, zeros after it; a second
        // member of the same name may have been found, with another size.
        const uint32_t have = produced < listedSize ? produced : listedSize;
        // With 32768 listed and 16384 produced, 16384 bytes are copied and the other 16384 zeroed;
        // with more produced than listed, the excess is cut off.
        std::memcpy(run.image.storage.get(), data.get(), have);
        std::memset(run.image.storage.get() + have, 0, listedSize - have);
        data.reset();
    }
    run.fromArchive = 1;
    identifyImage(run, listedSize, 0, name);
    run.fromArchive = 0;
    run.rar3Seen = 0;
}

void readRarArchive(Run& run, const char* name) {
    std::snprintf(run.archiveExt, sizeof run.archiveExt, "%s", ".rar");
    if (hasRar5Signature(name)) {
        readRar5Archive(run, name);
        return;
    }
    bool programSeen = false;
    int imageCount = 0;

    RarBudget budget;
    RarEntry* first = nullptr;
    const int count = rarListArchive(name, &first);
    RarList list(first);
    if (count == 0) {
        logMessage(run, "%s is not a RAR file\n", printableName(name).c_str());
        return;
    }

    for (const RarEntry* e = first; e; e = e->next) {
        if (e->unpackedSize == 0 || e->fileCrc == 0) continue;
        if (endsWithExe(e->name) && !run.opt.dumpMode) programSeen = true;
        if (!matchExtensionList(run.extensionList, e->name)) continue;
        if (run.opt.listMode) {
            // A listed CRC found in the catalogue spares the decoding.
            if (findByCrcValue(run, e->fileCrc) != -1)
                identifyImage(run, e->unpackedSize, e->fileCrc, name);
            else
                readRarMember(run, e->name, e->unpackedSize, name, &budget);
        } else if (run.opt.scanMode) {
            readRarMember(run, e->name, e->unpackedSize, name, &budget);
        }
        imageCount++;
    }

    // Two images, or one image beside a program, are refused; a single image alone goes on. Dump
    // mode skips this test.
    if (!run.opt.dumpMode && (imageCount > 1 || programSeen)) {
        reportArchiveRefusal(run, imageCount, name, programSeen);
        return;
    }
    if (run.opt.listMode || run.opt.scanMode) return;

    for (const RarEntry* e = first; e; e = e->next) {
        if (!matchExtensionList(run.extensionList, e->name)) continue;
        if (findByCrcValue(run, e->fileCrc) != -1) {
            run.fromArchive = 1;
            identifyImage(run, e->unpackedSize, e->fileCrc, name);
            run.fromArchive = 0;
        } else {
            readRarMember(run, e->name, e->unpackedSize, name, &budget);
        }
        return;
    }
    // Reached only when no member name matched the extension list.
    if (!run.opt.quiet) logMessage(run, "NO %s %s found in %s\n", SYSTEM_TAG, "ROMS", printableName(name).c_str());
}
