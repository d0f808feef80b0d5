#include "run/names.h"

#include <cstring>

#include "run/ascii.h"

namespace {

bool endsWithNoCase(const char* name, size_t nameLen, const char* ext, size_t n) {
    if (nameLen < n) return false;
    const char* tail = name + nameLen - n;
    for (size_t i = 0; i < n; ++i)
        if (upperAscii(tail[i]) != upperAscii(ext[i])) return false;
    return true;
}

}  // namespace

bool matchExtensionList(const char* list, const char* name) {
    const size_t nameLen = std::strlen(name);
    const char* p = std::strchr(list, '.');
    while (p) {
        const char* next = std::strchr(p + 1, '.');
        const size_t n = next ? static_cast<size_t>(next - p) : std::strlen(p);
        if (n == 1) return true;  // a lone dot admits every name
        if (endsWithNoCase(name, nameLen, p, n)) return true;
        p = next;
    }
    return false;
}

const char* fileExtension(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (!dot || dot == name) return name + std::strlen(name);
    return dot;
}

bool isProgramName(const char* name) { return matchExtensionList(".exe", name); }

std::string printableName(const char* name) {
    std::string out;
    for (const char* p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) {
            out += *p;
            continue;
        }
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: {
            static const char HEX[] = "0123456789abcdef";
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
        }
    }
    return out;
}
