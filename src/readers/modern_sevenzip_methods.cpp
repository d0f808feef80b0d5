/*
 * Turns libarchive's complaint about a codec or filter into a message with the method's familiar
 * name. The text is matched against three known prefixes, the hex ID after the prefix is parsed,
 * and METHODS supplies the name.
 */
#include "readers/modern_sevenzip_methods.h"

#include <cstdio>
#include <cstring>

namespace {

struct Method {
    unsigned long id;
    const char* name;
};

// The names 7-Zip gives its methods (`7zz i`); ZSTD from the 7z method list.
constexpr Method METHODS[] = {
    {0x0, "Copy"},         {0x3, "Delta"},         {0x21, "LZMA2"},       {0xA, "ARM64"},
    {0xB, "RISCV"},        {0x20302, "Swap2"},     {0x20304, "Swap4"},    {0x30101, "LZMA"},
    {0x30401, "PPMD"},     {0x40108, "Deflate"},   {0x40109, "Deflate64"}, {0x40202, "BZip2"},
    {0x3030103, "BCJ"},    {0x303011B, "BCJ2"},    {0x3030205, "PPC"},    {0x3030401, "IA64"},
    {0x3030501, "ARM"},    {0x3030701, "ARMT"},    {0x3030805, "SPARC"},  {0x4F71101, "ZSTD"},
    {0x6F00181, "AES256CBC"}, {0x6F10701, "7zAES"},
};

// Hex digits after `prefix` at the start of text; false when there are none.
bool idAfter(const char* text, const char* prefix, unsigned long& id) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0) return false;
    char tail = 0;
    // sscanf gives 1 when the ID ends the text and 2 when more follows, as in "Unsupported filter
    // … for …"; both count. Without a hex digit it gives 0 or EOF.
    return std::sscanf(text + n, "%lx%c", &id, &tail) >= 1;
}

}  // namespace

std::string undecodableMethod(const char* text) {
    if (!text) return {};
    unsigned long id = 0;
    if (!idAfter(text, "Unknown codec ID: ", id) && !idAfter(text, "Unexpected codec ID: ", id) &&
        !idAfter(text, "Unsupported filter ", id))
        return {};
    char hex[24];
    std::snprintf(hex, sizeof hex, "%lx", id);
    // Pads to whole bytes: 0x30401 prints as "30401" and becomes "030401", while "21" stays as it
    // is.
    const std::string digits = std::strlen(hex) % 2 ? "0" + std::string(hex) : std::string(hex);
    for (const Method& m : METHODS)
        if (m.id == id) return "this build cannot decode " + std::string(m.name) + " (method " + digits + ")";
    // An ID outside the table is still reported, by number alone.
    return "this build cannot decode method " + digits;
}
