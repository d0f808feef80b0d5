#include "records/records.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "run/crc32.h"
#include "run/messages.h"
#include "run/names.h"
#include "platform/owned_file.h"
#include "run/run.h"
#include "run/text_line.h"
#include "catalogue/catalogue.h"
#include "platform/replacement.h"
#include "classify/class_config.h"

namespace {

constexpr unsigned char RECORD_MAGIC[4] = {'V', 'O', 'R', 'N'};
constexpr unsigned char RECORD_VERSION[4] = {0x00, 0x00, 0x00, 0x1E};

// Longest Have list line taken in one piece, line end included.
constexpr int HAVE_LINE_MAX = 199;

// The two fields after "known MSX2": "ROMS (version)", or in the old format
// "version (ROMS)".
const char* firstField(const Run& run) { return run.opt.oldFormat ? VERSION_TEXT : "ROMS"; }
const char* secondField(const Run& run) { return run.opt.oldFormat ? "ROMS" : VERSION_TEXT; }

// Entry holding crc, searched from `from` to the end and then from the start.
int findRecordedCrc(const Run& run, uint32_t crc, int from) {
    const RunCatalogue& cat = *run.catalogue;
    const int first = cat.findByCrc(crc);
    for (int i = first; i >= 0; i = cat.nextWithCrc(i))
        if (i >= from) return i;
    return first;
}

// A blank, a control character or a byte above 127 starts no name (the
// header line and the empty line after it are skipped so).
// A DAT's names may start with a byte above 127.
bool skippedFirstChar(const Run& run, unsigned char c) {
    return c <= ' ' || c == 127 || (c > 127 && !run.catalogue->namesBeyondAscii());
}

}  // namespace

namespace {

// A record file as it lies on the disk: its length and the CRC-32 of all
// its bytes.
struct RecordPrint {
    uint32_t size = 0;
    uint32_t crc = 0;
    bool operator==(const RecordPrint&) const = default;
};

// A record file that could be neither rewritten nor removed is named in the
// Have list of the same run by this line, which the Have list reader skips
// (it starts with a blank). A later run that finds that very record takes
// the Have list instead.
constexpr const char* STALE_RECORD_LINE = " Newer than %s of %u bytes, CRC-32 %08x\n";

// Reads an open record to its end, marking its entries when `mark`; false
// when it has not the record's header.
bool readRecordStream(Run& run, std::FILE* f, bool mark, RecordPrint& print) {
    unsigned char word[4];
    size_t got = std::fread(word, 1, 4, f);
    print = {static_cast<uint32_t>(got), crc32Update(0, word, got)};
    if (got != 4 || std::memcmp(word, RECORD_MAGIC, 4) != 0) return false;
    // Only the last byte of the version word is checked.
    got = std::fread(word, 1, 4, f);
    print = {print.size + static_cast<uint32_t>(got), crc32Update(print.crc, word, got)};
    if (got != 4 || word[3] != RECORD_VERSION[3]) return false;
    int position = 0;
    while ((got = std::fread(word, 1, 4, f)) > 0) {
        print = {print.size + static_cast<uint32_t>(got), crc32Update(print.crc, word, got)};
        if (got != 4) break;
        const uint32_t crc = (uint32_t{word[0]} << 24) | (uint32_t{word[1]} << 16) | (uint32_t{word[2]} << 8) | word[3];
        const int i = findRecordedCrc(run, crc, position);
        if (i >= 0) {
            if (mark) run.haveCount[i] = 1;
            position = i;
        } else {
            position = 0;
        }
    }
    return true;
}

int readRecord(Run& run, RecordPrint& print) {
    if (run.opt.noDb) {
        logMessage(run, "NODB specified, ignoring %s\n", run.recordFile.name);
        return 0;
    }
    const OwnedFile f = openReportFile(run, run.recordFile);
    if (!f) {
        if (!run.opt.messExport) logMessage(run, "Unable to open %s\n", run.recordFile.name);
        return 0;
    }
    return readRecordStream(run, f.get(), true, print) ? 1 : 0;
}

// The record file now on the disk, when it is one a run would read.
bool recordOnDisk(Run& run, RecordPrint& print) {
    const OwnedFile f = openReportFile(run, run.recordFile);
    return f && readRecordStream(run, f.get(), false, print);
}

// The Have list names this very record as older than itself.
bool haveListIsNewer(Run& run, const RecordPrint& print) {
    const OwnedFile f = openReportFileQuietly(run, HAVE_LIST);
    if (!f) return false;
    char line[HAVE_LINE_MAX + 1];
    char expected[HAVE_LINE_MAX + 1];
    std::snprintf(expected, sizeof expected, STALE_RECORD_LINE, run.recordFile.name, static_cast<unsigned>(print.size),
                  static_cast<unsigned>(print.crc));
    while (std::fgets(line, sizeof line, f.get()))
        if (std::strcmp(line, expected) == 0) return true;
    return false;
}

}  // namespace

void loadCollection(Run& run) {
    initCatalogue(run);
    RecordPrint print;
    if (readRecord(run, print)) {
        if (!haveListIsNewer(run, print)) {
            if (!run.opt.messExport) logMessage(run, "Found %s, Ignoring %s\n", run.recordFile.name, HAVE_LIST.name);
            return;
        }
        for (int8_t& count : run.haveCount) count = 0;
        if (!run.opt.messExport)
            logMessage(run, "Found %s older than %s, Ignoring %s\n", run.recordFile.name, HAVE_LIST.name, run.recordFile.name);
    }
    readHaveList(run);
}

int readRecordFile(Run& run) {
    RecordPrint print;
    return readRecord(run, print);
}

void readHaveList(Run& run) {
    const OwnedFile f = openReportFile(run, HAVE_LIST);
    if (!f) return;
    // The list is in table order, so the search only goes forward.
    int position = 0;
    char line[HAVE_LINE_MAX + 1];
    while (std::fgets(line, sizeof line, f.get())) {
        if (skippedFirstChar(run, static_cast<unsigned char>(line[0]))) continue;
        const size_t len = foldCrLf(line);
        if (len <= 2) continue;
        line[len - 1] = '\0';  // the line end, or the last character of an unended line
        const int i = run.catalogue->findByName(line, position);
        if (i >= 0) {
            run.haveCount[i] = 1;
            position = i;
        }
    }
}

void writeMissList(Run& run) {
    const RunCatalogue& cat = *run.catalogue;
    std::vector<bool> missing(static_cast<size_t>(cat.count()));
    int missingCount = 0, excluded = 0;
    for (int i = 0; i < cat.count(); ++i) {
        if (run.haveCount[i] != 0) continue;
        const int r = matchClassPattern(run, i);
        if (r < 0 || run.patterns[r].countAsMissing) {
            missing[i] = true;
            ++missingCount;
        } else {
            ++excluded;
        }
    }
    char excludedText[32] = "";
    if (run.opt.oldFormat && excluded > 0) std::snprintf(excludedText, sizeof excludedText, " (%d excluded)", excluded);

    ReplacedFile list;
    std::FILE* f = openReplacedFile(run, MISS_LIST, list);

    char summary[256];
    std::snprintf(summary, sizeof summary, "You are missing %d of %d known %s %s (%s)%s\n\n", missingCount,
                  cat.count() - excluded, SYSTEM_TAG, firstField(run), secondField(run), excludedText);
    logMessage(run, "%s", summary);

    if (!f) return;
    std::fprintf(f, " %s", summary);
    for (int i = 0; i < cat.count(); ++i)
        if (missing[i]) std::fprintf(f, "%s\n", cat.name(i));
    commitReplacedFile(run, list);
}

namespace {

void appendBigEndian(std::string& bytes, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((v >> shift) & 0xFF);
}

bool discardRecord(Run& run) {
    if (run.programHeld.held()) return run.disk.discardFile(run.recordFile.fileName, run.recordFile.followLink, &run.programHeld);
    return run.disk.discardFile(reportPath(run, run.recordFile).c_str(), run.recordFile.followLink);
}

// The old record stays, and the next run would read it: the Have list just
// placed is written once more with the line that names that record as older.
void markStaleRecord(Run& run, const std::string& haveText) {
    RecordPrint print;
    if (!recordOnDisk(run, print)) return;
    const std::string record = printableName(platform::nativePath(reportPath(run, run.recordFile).c_str()).c_str());
    char line[HAVE_LINE_MAX + 1];
    std::snprintf(line, sizeof line, STALE_RECORD_LINE, run.recordFile.name, static_cast<unsigned>(print.size),
                  static_cast<unsigned>(print.crc));
    ReplacedFile haveList;
    if (std::FILE* have = openReplacedFile(run, HAVE_LIST, haveList)) {
        std::fputs((haveText + line).c_str(), have);
        if (commitReplacedFile(run, haveList)) {
            logMessage(run, "Cannot remove %s either: %s marks it as older\n", record.c_str(),
                       printableName(platform::nativePath(haveList.finalPath.c_str()).c_str()).c_str());
            return;
        }
    }
    logMessage(run, "Cannot remove %s either: the next run will read it\n", record.c_str());
}

// Writes the record of the held entries, after the Have list. When the new
// Have list is in place and the record cannot follow it, the old record is
// made unreadable, so that the next run reads the Have list instead of a
// stale record; where it can be neither rewritten nor removed, the Have
// list says it is older. A record written when the Have list could not be
// is newer than that list, and the next run rightly prefers it.
void writeRecordFile(Run& run, bool haveListPlaced, const std::string& haveText) {
    std::string bytes(reinterpret_cast<const char*>(RECORD_MAGIC), 4);
    bytes.append(reinterpret_cast<const char*>(RECORD_VERSION), 4);
    for (int i = 0; i < run.catalogue->count(); ++i)
        if (run.haveCount[i] != 0) appendBigEndian(bytes, run.catalogue->crc(i));
    ReplacedFile recordFile;
    if (std::FILE* record = openReplacedFile(run, run.recordFile, recordFile)) {
        std::fwrite(bytes.data(), 1, bytes.size(), record);
        if (commitReplacedFile(run, recordFile)) return;
    }
    if (haveListPlaced && !discardRecord(run)) markStaleRecord(run, haveText);
}

}  // namespace

void writeHaveList(Run& run) {
    const RunCatalogue& cat = *run.catalogue;
    int held = 0;
    for (int i = 0; i < cat.count(); ++i)
        if (run.haveCount[i] != 0) ++held;
    if (held == 0) return;

    // With no place for the Have list the summary is still said and the
    // record still written.
    ReplacedFile haveList;
    std::FILE* have = openReplacedFile(run, HAVE_LIST, haveList);

    char summary[256];
    std::snprintf(summary, sizeof summary, "You have %d of %d known %s %s (%s)\n\n", held, cat.count(), SYSTEM_TAG,
                  firstField(run), secondField(run));
    logMessage(run, "%s", summary);
    std::string haveText = std::string(" ") + summary;

    if (run.opt.noDb) logMessage(run, "NODB specified, %s was not updated\n", run.recordFile.name);

    ReplacedFile dupesAllList;
    std::FILE* dupesAll = nullptr;
    AppendedFile dupesRun;
    int duplicates = 0;
    for (int i = 0; i < cat.count(); ++i) {
        if (run.haveCount[i] == 0) continue;
        const char* name = cat.name(i);
        haveText += name;
        haveText += '\n';
        if (run.haveCount[i] > 1) {
            ++duplicates;
            if (!dupesAll) dupesAll = openReplacedFile(run, DUPES_ALL_LIST, dupesAllList);
            if (dupesAll) std::fprintf(dupesAll, "%s [%ld copies]\n", name, static_cast<long>(run.haveCount[i]));
        }
        if (run.runCount[i] > 1) {
            if (!dupesRun.file) {
                logMessage(run, "Multiple copies of the following were found (this session):\n");
                openAppendedFile(run, DUPES_RUN_LIST, dupesRun);
            }
            char line[512];
            std::snprintf(line, sizeof line, "%s [%ld copies]\n", name, static_cast<long>(run.runCount[i]));
            logMessage(run, "%s", line);
            appendText(run, dupesRun, line);
        }
    }

    // Each rewritten file replaces its old one only once it is whole.
    if (have) std::fputs(haveText.c_str(), have);
    const bool haveListPlaced = have && commitReplacedFile(run, haveList);
    if (!run.opt.noDb) writeRecordFile(run, haveListPlaced, haveText);
    if (dupesAll) commitReplacedFile(run, dupesAllList);
    closeAppendedFile(run, dupesRun);

    if (duplicates > 0) logMessage(run, "%d duplicates in total were found (previous + this session)\n", duplicates);
}
