// The texts the audit reports and the MESS export give for the built-in
// catalogue, worked out from the names: for the tests of the reports and of
// the runs that print them.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/catalogue.h"

namespace testing_support {

inline const std::string AUDIT_REPORT1 =
    "Joliet CD filename length errors:\n"
    "[062] Arsene Lupin 3rd - Babiron no Ougon Densetsu (1988) (Toho) (J)\n"
    "\n";

// A classification file with a broad pattern, a pattern it shadows and a
// first-letter pattern, and the reports 2 and 5 worked out from the names.
inline const std::string AUDIT_CONFIG = "[MSX2]\n(Konami):Konami\n(Konami) (J):Shadowed\n*xz:XZ\n";

inline std::string expectedAuditReport2() {
    std::string s = "Unmatched listings in VornInfo.cfg\n";
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        const char* name = catalogueName(i);
        const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        if (!std::strstr(name, "(Konami)") && first != 'X' && first != 'Z') s += std::string(name) + "\n";
    }
    return s + "\n";
}

inline std::string expectedAuditReport5() {
    int konami = 0, xz = 0, none = 0;
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        const char* name = catalogueName(i);
        const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        if (std::strstr(name, "(Konami)"))
            ++konami;
        else if (first == 'X' || first == 'Z')
            ++xz;
        else
            ++none;
    }
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "\n Matches  Pattern\n\n%5d     (Konami)\n    0     (Konami) (J)\n%5d     *xz\n\n%d Unmatched Entries (use "
                  "audit2 to list)\n",
                  konami, xz, none);
    return buf;
}

// The echo of reports 3 and 4 for the built-in names, whose groups neither
// nest nor stand open: every group on a line of its own.
inline std::string expectedAuditEcho(char open, char close) {
    std::string s;
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        const std::string name = catalogueName(i);
        for (size_t from = name.find(open); from != std::string::npos; from = name.find(open, from + 1)) {
            const size_t to = name.find(close, from);
            if (to != std::string::npos) s += name.substr(from, to - from + 1) + "\n";
        }
    }
    return s;
}

inline const std::string MESS_HEADER =
    "# VornMSX2 0.999.3 BETA\n"
    "# CRC file for the MSX2 system\n"
    "# crc= Game Name | Year | Manufacturer | Emulation Status\n"
    "\n[MSX2]\n";

// The built-in names hold only four-digit year groups after a blank and none
// of "<", "{" or "[b" (MessExport.WholeCatalogue checks), so for them a line is the name
// without " (yyyy)" and that year.
inline std::string expectedMessLine(int i, bool keepNames) {
    const std::string crc(RomCatalogue[i], 8);
    std::string name = catalogueName(i), year;
    for (size_t at = 0; !keepNames && at + 7 <= name.size(); ++at) {
        const std::string group = name.substr(at, 7);  // " (19yy)"
        if (group.starts_with(" (19") && std::isdigit(static_cast<unsigned char>(group[4])) &&
            std::isdigit(static_cast<unsigned char>(group[5])) && group[6] == ')') {
            year = group.substr(2, 4);
            name.erase(at, 7);
            break;
        }
    }
    return crc + "= " + name + " | " + year + " | | \n";
}

inline std::string expectedMessExport(bool keepNames) {
    std::string s = MESS_HEADER;
    for (int i = 0; i < CATALOGUE_SIZE; ++i) s += expectedMessLine(i, keepNames);
    return s;
}

}  // namespace testing_support
