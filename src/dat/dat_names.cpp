/*
 * Makes names from a DAT fit for use as file names, in two independent steps: safeFileName
 * replaces what a file system or the program would misread, and cutName limits the length in
 * bytes.
 */
#include "dat/dat_names.h"

#include <cstring>

namespace {

constexpr const char* REFUSED = "<>:\"/\\|?*";
constexpr const char* DEVICE_NAMES[] = {"CON", "PRN", "AUX", "NUL"};
constexpr const char* NUMBERED_DEVICES[] = {"COM", "LPT"};
constexpr const char* MARKER = "{Vorn}";

bool isEndBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Only a is raised to upper case, so b must already be upper case.
bool sameNoCase(std::string_view a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != b[i]) return false;
    return true;
}

// True when the name's part before its first dot is a Windows device name.
bool isDeviceName(std::string_view stem) {
    for (const char* d : DEVICE_NAMES)
        if (sameNoCase(stem, d)) return true;
    if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
    for (const char* d : NUMBERED_DEVICES)
        if (sameNoCase(stem.substr(0, 3), d)) return true;
    return false;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string safeFileName(std::string_view text) {
    while (!text.empty() && isEndBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isEndBlank(text.back())) text.remove_suffix(1);
    std::string out(text);
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::strchr(REFUSED, c)) c = '_';
    }
    // Walks back from the end and stops at the first other character: "Game. ." becomes "Game___".
    for (size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i) out[i - 1] = '_';
    const size_t stem = out.find('.');
    // The mark goes before the first dot, since the device name is what precedes it: "con.rom"
    // becomes "con_.rom".
    if (isDeviceName(std::string_view(out).substr(0, stem))) out.insert(stem == std::string::npos ? out.size() : stem, "_");
    for (size_t at = out.find(MARKER); at != std::string::npos; at = out.find(MARKER, at)) out[at] = '_';
    return out;
}

std::string cutName(std::string name) {
    if (name.size() <= DAT_NAME_MAX) return name;
    // A character is at most 4 bytes long: bytes that are not UTF-8 move a
    // cut no further than that.
    size_t head = DAT_NAME_MAX - 2 - DAT_NAME_TAIL;
    // name[head] is the first byte dropped; if it continues a character, the cut moves back to
    // leave that character out whole. With 130 plain bytes, head is 82 and tail 94, giving 82 + 2
    // + 36 = 120.
    for (int k = 0; k < 3 && continuation(name[head]); ++k) --head;
    size_t tail = name.size() - DAT_NAME_TAIL;
    // Here the cut moves forward instead, so both shifts can only shorten the result.
    for (int k = 0; k < 3 && continuation(name[tail]); ++k) ++tail;
    return name.substr(0, head) + ".." + name.substr(tail);
}
