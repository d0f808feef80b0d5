/*
 * Lets the entries of a loaded DAT take the place of the built-in table behind the RunCatalogue
 * interface, and writes the run's current catalogue out as a DAT. useDatCatalogue loads, wraps and
 * installs the entries, and leaves the run's catalogue and record file alone when the load fails.
 * CRC and hash questions go on to the DatCatalogue, whereas names are copied into one text because
 * callers expect C strings.
 */
#include "catalogue/dat_run_catalogue.h"

#include "catalogue/catalogue.h"
#include "platform/replacement.h"
#include "run/messages.h"
#include "run/names.h"
#include "run/run.h"

#ifdef VORN_HAVE_DAT

#include <string_view>
#include <unordered_map>
#include <vector>

#include "dat/dat_catalogue.h"
#include "dat/dat_load.h"
#include "dat/dat_names.h"
#include "dat/logiqx_writer.h"

namespace {

// The keys of byName_ are views into text_, so text_ must stay unchanged once the constructor is
// done. A copy of the object would have a map that still points into the source's text.
class DatRunCatalogue final : public RunCatalogue {
public:
    explicit DatRunCatalogue(DatCatalogue cat) : cat_(std::move(cat)) {
        // Each name ends in a NUL in one text.
        nameAt_.reserve(static_cast<size_t>(cat_.size()));
        for (int i = 0; i < cat_.size(); ++i) {
            // Offsets are stored instead of pointers because appending may move the buffer. The
            // names "AB" and "C" get the offsets 0 and 3.
            nameAt_.push_back(text_.size());
            text_ += cat_.name(i);
            text_ += '\0';
        }
        byName_.reserve(static_cast<size_t>(cat_.size()));
        // This needs a loop of its own: the views may be taken only when text_ has stopped
        // growing.
        for (int i = 0; i < cat_.size(); ++i) byName_.try_emplace(std::string_view(name(i)), i);
        recordName_ = "VornMSX2-" + cutName(safeFileName(cat_.headerName())) + ".db";
    }
    int count() const override { return cat_.size(); }
    const char* name(int i) const override { return text_.data() + nameAt_[static_cast<size_t>(i)]; }
    uint32_t crc(int i) const override { return cat_.entry(i).crc; }
    int findByCrc(uint32_t crc) const override { return cat_.findByCrc(crc); }
    int nextWithCrc(int i) const override { return cat_.nextWithCrc(i); }
    int findByName(const char* name, int from) const override {
        const auto at = byName_.find(std::string_view(name));
        // DatBuilder gives each entry a name of its own, so one indexed hit is the whole answer.
        // If it lies before `from`, there is no later one to look for.
        return at != byName_.end() && at->second >= from ? at->second : -1;
    }
    bool needsHash(uint32_t crc) const override { return cat_.needsHash(crc); }
    CatalogueMatch match(uint32_t crc, const uint8_t* data, size_t size) const override {
        const DatMatch m = cat_.match(crc, data, size);
        const CatalogueMatchKind kind = m.kind == DatMatchKind::Found          ? CatalogueMatchKind::Found
                                        : m.kind == DatMatchKind::HashMismatch ? CatalogueMatchKind::HashMismatch
                                                                               : CatalogueMatchKind::Unknown;
        return {kind, m.entry};
    }
    std::string hashMismatchLine(const char* shown, int entry) const override {
        return datHashMismatchLine(cat_, shown, entry);
    }
    const char* recordFileName() const override { return recordName_.c_str(); }
    bool namesBeyondAscii() const override { return true; }
    std::string datText() const override { return logiqxText(cat_); }

private:
    DatCatalogue cat_;
    std::string text_;
    std::vector<size_t> nameAt_;
    std::unordered_map<std::string_view, int> byName_;
    std::string recordName_;
};

}  // namespace

bool useDatCatalogue(Run& run, const char* path, std::string& line, std::string& notes) {
    DatLoad load = loadDat(run.disk, path);
    if (!load.ok) {
        line = load.error;
        return false;
    }
    // Has to be built before the next statement moves the catalogue out of `load`.
    notes = datNotTakenLine(load.catalogue);
    auto cat = std::make_unique<DatRunCatalogue>(std::move(load.catalogue));
    // Read from cat while it still owns the object. The counters are not sized here; initCatalogue
    // does that and keeps a catalogue that is already set.
    run.recordFile.name = run.recordFile.fileName = cat->recordFileName();
    run.catalogue = std::move(cat);
    return true;
}

#else

bool useDatCatalogue(Run&, const char*, std::string& line, std::string&) {
    line = "This build of VornMSX2 reads no DAT files\n";
    return false;
}

#endif

bool writeCatalogueDat(Run& run, const char* path) {
    if (!run.catalogue) initCatalogue(run);
    const std::string text = run.catalogue->datText();
    const std::string shown = printableName(path);
    // An empty text means there is no DAT writer behind the catalogue, and the file at path is
    // left untouched.
    if (text.empty()) {
        logMessage(run, "This build of VornMSX2 writes no DAT files\n");
        return false;
    }
    platform::Replacement r;
    // The order matters: r.file is there only after beginReplacement succeeds, and
    // finishReplacement is reached only when the whole text was accepted. A failure of any of the
    // three ends in abandonReplacement, so that is also called after a failed begin.
    const bool written = run.disk.beginReplacement(path, "wb", false, r, nullptr) &&
                         std::fwrite(text.data(), 1, text.size(), r.file) == text.size() && run.disk.finishReplacement(r);
    if (!written) {
        run.disk.abandonReplacement(r);
        logMessage(run, "Cannot write %s\n", shown.c_str());
        return false;
    }
    logMessage(run, "Catalogue of %d entries written to %s\n", run.catalogue->count(), shown.c_str());
    return true;
}
