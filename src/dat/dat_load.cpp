/*
 * Tells a DAT's format from its first bytes, runs the matching reader and turns the outcome into a
 * catalogue or one error line. Both loaders wrap their input in a DatSource and pass it to
 * readDat, which peeks, replays the peeked bytes through PeekedSource and lets the reader fill a
 * DatBuilder. When reading stops early, readDat only sets a flag; loadDat then words the error
 * from what its FileSource recorded.
 */
#include "dat/dat_load.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "dat/dat_source.h"
#include "platform/disk.h"
#include "platform/owned_file.h"
#include "run/names.h"

namespace {

constexpr size_t PEEK = 4096;

// A source whose first bytes were already read to tell the format; they are
// given again before the rest.
class PeekedSource : public DatSource {
public:
    PeekedSource(DatSource& rest, std::string first) : rest_(rest), first_(std::move(first)) {}
    long read(char* buf, size_t size) override {
        // One call gives either kept bytes or fresh ones, not both, so a result shorter than size
        // does not mean the end; only 0 does.
        if (at_ < first_.size()) {
            const size_t n = std::min(size, first_.size() - at_);
            std::memcpy(buf, first_.data() + at_, n);
            at_ += n;
            return static_cast<long>(n);
        }
        return rest_.read(buf, size);
    }

private:
    DatSource& rest_;
    std::string first_;
    size_t at_ = 0;
};

class FileSource : public DatSource {
public:
    explicit FileSource(OwnedFile f) : f_(std::move(f)) {}
    long read(char* buf, size_t size) override {
        const size_t n = std::fread(buf, 1, size, f_.get());
        total_ += n;
        // The count includes the bytes just read: a file of exactly DAT_MAX_BYTES passes, and the
        // read that crosses the limit is dropped whole. The comma sets the flag and still returns
        // -1.
        if (total_ > DAT_MAX_BYTES) return tooLarge_ = true, -1;
        // fread gives 0 at the end and on an error alike; ferror tells them apart.
        if (n == 0 && std::ferror(f_.get())) return failed_ = true, -1;
        return static_cast<long>(n);
    }
    bool tooLarge_ = false, failed_ = false;

private:
    OwnedFile f_;
    uint64_t total_ = 0;
};

class TextSource : public DatSource {
public:
    explicit TextSource(std::string_view text) : text_(text) {}
    long read(char* buf, size_t size) override {
        const size_t n = std::min(size, text_.size());
        // An empty text may have no data at all: memcpy takes no null.
        if (n > 0) std::memcpy(buf, text_.data(), n);
        text_.remove_prefix(n);
        return static_cast<long>(n);
    }

private:
    // Only a view, shortened from the front by each read: the caller's bytes must outlive the
    // source.
    std::string_view text_;
};

enum class Kind { Xml, Text, None };

// XML starts (after a byte order mark and blanks) with "<", or is UTF-16.
Kind formatOf(const std::string& first) {
    std::string_view s(first);
    if (s.starts_with("\xFE\xFF") || s.starts_with("\xFF\xFE")) return Kind::Xml;
    if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\r' || s[0] == '\n')) s.remove_prefix(1);
    // Nothing but a mark and blanks was peeked, so there is no character to judge by.
    if (s.empty()) return Kind::None;
    return s[0] == '<' ? Kind::Xml : Kind::Text;
}

std::string lineOf(const char* format, const std::string& shown) {
    char line[512];
    std::snprintf(line, sizeof line, format, shown.c_str());
    return line;
}

std::string malformedLine(const DatReadOutcome& o, Kind kind, const std::string& shown) {
    char line[1024];
    std::snprintf(line, sizeof line, "DAT file %s: malformed %s at line %lu, column %lu: %s\n", shown.c_str(),
                  kind == Kind::Xml ? "XML" : "text", o.line, o.column, o.reason.c_str());
    return line;
}

// The file's name without directories and extension.
std::string fileStem(const char* path) {
    // The extension is looked for from base, not path, so a dot in a directory name is not taken
    // for its start: "a.b/list.dat" gives "list".
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return std::string(base, fileExtension(base));
}

// Reads a whole DAT from `in`. stopped: the source gave up (the caller
// says why); the line it returns then is empty.
DatLoad readDat(DatSource& in, const char* path, bool& stopped) {
    DatLoad load;
    const std::string shown = printableName(path);
    std::string first(PEEK, '\0');
    long got = 0;
    // A source may return less than asked, so this repeats until PEEK bytes are there or the input
    // ends. A shorter input is normal, and the resize below drops the unused zeros.
    for (long n; got < static_cast<long>(PEEK) && (n = in.read(first.data() + got, PEEK - got)) != 0; got += n)
        if (n < 0) return stopped = true, load;
    first.resize(static_cast<size_t>(got));
    const Kind kind = formatOf(first);
    PeekedSource all(in, std::move(first));
    DatBuilder builder;
    DatReadOutcome o;
    // For None no reader runs and o keeps its default kind, Read; that is why the not-a-DAT test
    // below checks kind too.
    if (kind != Kind::None) o = kind == Kind::Xml ? readXmlDat(all, builder) : readTextDat(all, builder);
    if (o.kind == DatReadOutcome::Stopped) return stopped = true, load;
    if (kind == Kind::None || o.kind == DatReadOutcome::NotDat) {
        load.error = lineOf("%s is not a DAT file (Logiqx XML, clrmamepro text or software list)\n", shown);
        return load;
    }
    if (o.kind == DatReadOutcome::Malformed) return load.error = malformedLine(o, kind, shown), load;
    if (builder.full()) return load.error = lineOf("DAT file %s holds more than 1,000,000 entries\n", shown), load;
    // The fallback name must be set before finish() hands over the catalogue.
    if (!builder.hasHeaderName()) builder.setHeaderName(fileStem(path));
    load.catalogue = builder.finish();
    if (load.catalogue.size() == 0) return load.error = lineOf("DAT file %s has no entry that is a single image\n", shown), load;
    load.ok = true;
    return load;
}

}  // namespace

DatLoad loadDat(platform::Disk& disk, const char* path) {
    const std::string shown = printableName(path);
    OwnedFile f(disk.openFile(path, "rb", nullptr, true));
    if (!f) return {false, lineOf("Cannot open DAT file %s\n", shown), {}};
    FileSource in(std::move(f));
    bool stopped = false;
    DatLoad load = readDat(in, path, stopped);
    // The source outlives readDat, which only borrowed it, so its flag can still be asked why
    // reading stopped.
    if (stopped)
        load.error = lineOf(in.tooLarge_ ? "DAT file %s is larger than 512 MiB\n" : "Cannot read DAT file %s\n", shown);
    return load;
}

DatLoad loadDatText(std::string_view text, const char* shownName) {
    TextSource in(text);
    bool stopped = false;
    return readDat(in, shownName, stopped);
}
