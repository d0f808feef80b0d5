#include "catalogue/mess_export.h"

#include <cstdio>
#include <string>

#include "run/messages.h"
#include "run/run.h"
#include "catalogue/catalogue.h"

namespace {

// Takes the year group out of the name and returns its year, or "" when the
// name has none in either form.
std::string takeYear(std::string& name) {
    size_t at = name.find("(19");
    if (at == std::string::npos) {
        for (const char* year : {"(2000)", "(2001)", "(2002)", "(2003)"}) {
            at = name.find(year);
            if (at != std::string::npos) break;
        }
    }
    if (at == std::string::npos) return "";
    size_t groupLen = 0;
    if (at + 5 < name.size() && name[at + 5] == ')')
        groupLen = 6;
    else if (at + 8 < name.size() && name[at + 8] == ')')
        groupLen = 9;
    else
        return "";
    std::string year = name.substr(at + 1, groupLen - 2);
    // The character before the group goes with it; a name that opens with
    // its group has none.
    const size_t from = at > 0 ? at - 1 : 0;
    name.erase(from, at + groupLen - from);
    return year;
}

// Removes the "[b...]" tag at `at`, with a blank before it. A tag without
// its "]" runs to the end of the name.
void removeBadDumpTag(std::string& name, size_t at) {
    const size_t close = name.find(']', at);
    const size_t end = close == std::string::npos ? name.size() : close + 1;
    const size_t from = (at > 0 && name[at - 1] == ' ') ? at - 1 : at;
    name.erase(from, end - from);
}

}  // namespace

std::string messCrcLine(const char* entryText, bool keepNames) {
    const std::string crc(entryText, 8);
    std::string name(entryText + 9);

    const size_t note = name.find('<');
    if (note != std::string::npos) name.erase(note);

    std::string year;
    if (!keepNames) year = takeYear(name);

    std::string status;
    const size_t bad = name.find("[b");
    if (bad != std::string::npos) {
        status = "Known Bad Dump";
        if (!keepNames) removeBadDumpTag(name, bad);
    } else {
        const size_t open = name.find('{');
        if (open != std::string::npos) {
            // A status without its "}" runs to the end of the name.
            const size_t close = name.find('}', open + 1);
            status = name.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
            name.erase(open);
        }
    }

    char line[1024];
    std::snprintf(line, sizeof line, "%s= %s | %s | | %s\n", crc.c_str(), name.c_str(), year.c_str(), status.c_str());
    return line;
}

void writeMessCrcFile(Run& run) {
    logMessage(run, "# %s %s\n", TOOL_NAME, VERSION_TEXT);
    logMessage(run, "# CRC file for the %s system\n", SYSTEM_TAG);
    logMessage(run, "# crc= Game Name | Year | Manufacturer | Emulation Status\n");
    logMessage(run, "\n%s\n", "[MSX2]");
    const RunCatalogue& cat = *run.catalogue;
    for (int i = 0; i < cat.count(); ++i) {
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(cat.crc(i)));
        const std::string entryText = std::string(crc) + " " + cat.name(i);
        logMessage(run, "%s", messCrcLine(entryText.c_str(), run.opt.messKeepNames).c_str());
    }
}
