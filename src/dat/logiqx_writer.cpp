#include "dat/logiqx_writer.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the UTF-8 character at s[i], or 0 for a byte that starts
// none XML may hold: a short or overlong form, a surrogate, a code point
// past U+10FFFF, or U+FFFE and U+FFFF.
size_t utf8Length(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    const size_t n = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    uint32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (d & 0x3F);
    }
    constexpr uint32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < LEAST[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
}

// Text as XML character data or an attribute value: the five markup
// characters as entities, control characters as "_" (XML has no place for
// them), and a byte that starts no UTF-8 character as the Latin-1
// character of that value, so that the file is always well-formed.
std::string escaped(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = utf8Length(s, i);
        if (n == 0) {
            out += static_cast<char>(0xC0 | c >> 6), out += static_cast<char>(0x80 | (c & 0x3F));
            ++i;
            continue;
        }
        if (n > 1) out.append(s.substr(i, n));
        else if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else if (c == '\'') out += "&apos;";
        else if (c < 0x20 || c == 0x7F) out += '_';
        else out += static_cast<char>(c);
        i += n;
    }
    return out;
}

std::string romLine(const DatCatalogue& cat, int i) {
    const DatEntry& e = cat.entry(i);
    std::string line = "\t\t<rom name=\"" + escaped(cat.name(i)) + ".rom\"";
    if (e.size) line += " size=\"" + std::to_string(e.size) + "\"";
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08lx", static_cast<unsigned long>(e.crc));
    line += " crc=\"" + std::string(crc) + "\"";
    if (e.hasSha1) line += " sha1=\"" + digestHex(e.sha1.data(), e.sha1.size()) + "\"";
    if (e.hasMd5) line += " md5=\"" + digestHex(e.md5.data(), e.md5.size()) + "\"";
    return line + "/>\n";
}

}  // namespace

std::string logiqxText(const DatCatalogue& cat, std::string_view description) {
    const std::string header = escaped(cat.headerName());
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<datafile>\n\t<header>\n";
    out += "\t\t<name>" + header + "</name>\n";
    out += "\t\t<description>" + (description.empty() ? header : escaped(description)) + "</description>\n";
    out += "\t</header>\n";
    for (int i = 0; i < cat.size(); ++i) {
        const std::string name = escaped(cat.name(i));
        out += "\t<game name=\"" + name + "\">\n\t\t<description>" + name + "</description>\n";
        out += romLine(cat, i);
        out += "\t</game>\n";
    }
    return out + "</datafile>\n";
}
