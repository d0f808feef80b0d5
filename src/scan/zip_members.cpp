/*
 * Finds the image members of ZIP archives and the image inside a gzip file, and passes their size
 * and CRC to identifyImage under the archive's own name. A stored CRC that is trusted and already
 * in the catalogue can spare the unpacking; otherwise the data goes into run.image first. ZIP
 * archives are walked once to count images and notice programs, and outside list and scan mode a
 * second time to act on the first image. The flag run.fromArchive has to be 1 while identifyImage
 * runs, so it is set before those calls.
 */
#include "scan/zip_members.h"

#include <cstdio>
#include <cstring>
#include <zlib.h>

#include "run/messages.h"
#include "run/run.h"
#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "scan/identify.h"
#include "run/names.h"
#include "zip/zip_reader.h"

namespace {

// Largest trailer size accepted, 1 MiB: 1048576 still passes, 1048577 is dropped without a
// message.
constexpr uint32_t GZIP_SIZE_LIMIT = 0x100000;

// The context must be the Run that zipReporterFor stored. Quiet mode silences only the logged
// advice; the reason is still appended to the report file when that can be opened.
void reportZipError(void* context, const char* archiveName, const char* reason, const char* advice) {
    Run& run = *static_cast<Run*>(context);
    const std::string shown = printableName(archiveName);
    if (!run.opt.quiet) logMessage(run, "Error in zipfile %s\n%s\n", shown.c_str(), advice);
    if (std::FILE* f = openOutputFile(run, "Vorn_ZIP", "a")) {
        std::fprintf(f, "Error in zipfile %s: %s\n", shown.c_str(), reason);
        std::fclose(f);
    }
}

// Without trust in archive CRCs this is false before any lookup, which sends the callers on to
// unpack the data.
bool storedCrcKnown(const Run& run, uint32_t crc) { return run.trustArchiveCrc && findByCrcValue(run, crc) != -1; }

// Low byte first: 78 56 34 12 gives 0x12345678. The casts come before the shifts so that a top
// byte of 0x80 or more is not shifted into the sign bit of an int.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Identifies a member by the CRC its archive stores, without unpacking it.
void identifyStored(Run& run, uint32_t size, uint32_t crc, const char* name) {
    run.fromArchive = 1;
    identifyImage(run, size, crc, name);
    run.fromArchive = 0;
}

// The ZIP reader's failures reach the console and Vorn_ZIP.txt through this.
ZipReporter zipReporterFor(Run& run) {
    ZipReporter r;
    r.report = reportZipError;
    r.context = &run;
    return r;
}

}  // namespace

// Takes the archive by reference so the caller can tell whether it is still open. When the buffer
// cannot be reserved or the member cannot be read, it stays open even with closeFirst, and the
// caller must close it.
void readZipMember(Run& run, ZipArchive*& archive, const ZipEntry& entry, const char* name, bool closeFirst) {
    // The entry lives in the archive, which may be closed below.
    const uint32_t size = entry.uncompressedSize;
    // Zero means that no stored CRC is handed on, as in scan mode or when archive CRCs are not
    // trusted.
    const uint32_t crc = (run.opt.scanMode || !run.trustArchiveCrc) ? 0 : entry.crc;

    // A member larger than any image is neither given storage nor
    // unpacked; identification turns it down on its size.
    if (size > IMAGE_MAX_SIZE) {
        if (closeFirst) {
            zipClose(archive);
            archive = nullptr;
        }
        identifyStored(run, size, crc, name);
        return;
    }

    if (!reserveImageBuffer(run, size)) return;
    run.fromArchive = 1;
    const uint32_t room = run.image.capacity + IMAGE_SLACK;
    if (zipReadMember(archive, &entry, run.image.storage.get(), room) != 0) {
        logMessage(run, "Error reading %s ... skipping\n", printableName(name).c_str());
        run.fromArchive = 0;
        return;
    }
    // Only a successful read gets here. The data is already in run.image, so the archive is no
    // longer needed.
    if (closeFirst) {
        zipClose(archive);
        archive = nullptr;
    }
    identifyImage(run, size, crc, name);
    run.fromArchive = 0;
}

void readZipArchive(Run& run, const char* name) {
    std::snprintf(run.archiveExt, sizeof run.archiveExt, "%s", ".zip");
    bool programSeen = false;
    int imageCount = 0;
    const ZipReporter reporter = zipReporterFor(run);

    ZipArchive* archive = zipOpen(name, reporter);
    if (!archive) {
        logMessage(run, "%s is not a ZIP file\n", printableName(name).c_str());
        return;
    }
    while (ZipEntry* e = zipNextEntry(archive)) {
        // Directories and empty members store a CRC of zero, so they drop out here and count
        // neither as image nor as program.
        if (e->nameLength == 0 || e->crc == 0) continue;
        // Tested before the extension list, since a program's name need not match that list to
        // count.
        if (isProgramName(e->name) && !run.opt.dumpMode) programSeen = true;
        if (!matchExtensionList(run.extensionList, e->name)) continue;
        if (run.opt.listMode) {
            if (storedCrcKnown(run, e->crc))
                identifyStored(run, e->uncompressedSize, e->crc, name);
            else
                readZipMember(run, archive, *e, name, false);
        } else if (run.opt.scanMode) {
            readZipMember(run, archive, *e, name, false);
        }
        // Counts matching members in every mode, even those that failed to read; outside list and
        // scan mode this pass does nothing else with them.
        ++imageCount;
    }
    zipClose(archive);

    // One image alone passes; two images, or one beside a program, are refused. In list and scan
    // mode the members have been identified by then, so only the report follows.
    if (!run.opt.dumpMode && (imageCount > 1 || programSeen)) {
        reportArchiveRefusal(run, imageCount, name, programSeen);
        return;
    }
    if (run.opt.listMode || run.opt.scanMode) return;

    // Rename and move: the first image member decides for the whole archive.
    archive = zipOpen(name, reporter);
    if (archive) {
        while (ZipEntry* e = zipNextEntry(archive)) {
            if (!matchExtensionList(run.extensionList, e->name)) continue;
            run.fromArchive = 1;
            if (storedCrcKnown(run, e->crc)) {
                // Copied out first, because the entry goes away with the archive.
                const uint32_t size = e->uncompressedSize;
                const uint32_t crc = e->crc;
                zipClose(archive);
                archive = nullptr;
                identifyImage(run, size, crc, name);
                run.fromArchive = 0;
            } else {
                readZipMember(run, archive, *e, name, true);
            }
            if (archive) zipClose(archive);  // the member could not be read
            return;
        }
    }
    logMessage(run, "NO %s %s found in %s\n", SYSTEM_TAG, "ROMS", printableName(name).c_str());
    if (archive) zipClose(archive);
}

// The trailer's size fixes both the buffer and the length identified: with 32768 announced and
// 32000 bytes unpacked, the last 768 are zeroed. A size of 0 skips the read and ends in the error
// message.
void readGzipData(Run& run, const char* name, uint32_t size) {
    gzFile gz = gzopen(platform::nativePath(name).c_str(), "rb");
    if (!gz) {
        logMessage(run, "Error reading %s ... skipping\n", printableName(name).c_str());
        return;
    }
    if (!reserveImageBuffer(run, size)) {
        gzclose(gz);
        return;
    }
    uint8_t* data = run.image.storage.get();
    // Never more than the trailer announced, whatever the stream holds.
    const int got = size ? gzread(gz, data, size) : 0;
    if (got <= 0) {
        run.fromArchive = 0;
        logMessage(run, "Error reading %s ... skipping\n", printableName(name).c_str());
        gzclose(gz);
        return;
    }
    // A stream shorter than its trailer: the rest reads as zeros.
    std::memset(data + got, 0, size - static_cast<uint32_t>(got));
    gzclose(gz);
    run.fromArchive = 1;
    identifyImage(run, size, 0, name);
    run.fromArchive = 0;
}

// Checks the two signature bytes, then takes CRC and size from the last eight bytes, in that
// order. The file is closed again before readGzipData opens it through zlib.
void readGzipFile(Run& run, const char* name) {
    std::snprintf(run.archiveExt, sizeof run.archiveExt, "%s", ".gz");
    std::FILE* f = platform::openFile(name, "rb");
    if (!f) return;
    std::setvbuf(f, nullptr, _IONBF, 0);  // two small reads, one of them after a seek
    uint8_t id[2];
    const bool isGzip = std::fread(id, 1, 2, f) == 2 && id[0] == 0x1F && id[1] == 0x8B;
    uint32_t crc = 0;
    uint32_t size = 0;
    if (isGzip) {
        // A file too short for a trailer has none: CRC and size stay 0.
        uint8_t trailer[8];
        if (std::fseek(f, -8, SEEK_END) == 0 && std::fread(trailer, 1, 8, f) == 8) {
            crc = le32(trailer);
            size = le32(trailer + 4);
        }
        run.fromArchive = 1;
    }
    std::fclose(f);
    if (!isGzip) {
        logMessage(run, "%s is not a GZ file\n", printableName(name).c_str());
        return;
    }
    if (size > GZIP_SIZE_LIMIT) return;
    // Only list mode can do without the data; the other modes unpack even when the CRC is known.
    if (run.opt.listMode && storedCrcKnown(run, crc))
        identifyImage(run, size, crc, name);
    else
        readGzipData(run, name, size);
}
