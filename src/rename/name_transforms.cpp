#include "rename/name_transforms.h"

#include <cstring>

#include "run/ascii.h"
#include "run/run.h"

namespace {

constexpr size_t CD_SQUEEZE_FROM = 60;  // force63 leaves names of 60 alone
constexpr size_t CD_MAX = 59;
constexpr size_t CD_HEAD = 21;
constexpr size_t CD_TAIL = 36;
constexpr size_t XBOX_MAX = 38;
constexpr size_t XBOX_HEAD = 25;
constexpr size_t XBOX_TAIL = 13;

// Deletes every character of `drop` from name, closing up the rest.
void removeChars(char* name, const char* drop) {
    char* w = name;
    for (const char* r = name; *r; ++r)
        if (!std::strchr(drop, *r)) *w++ = *r;
    *w = '\0';
}

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Keeps the first `head` and the last `tail` bytes with `mark` between; a
// UTF-8 character that either would split is left out whole.
void cutMiddle(char* name, size_t head, const char* mark, size_t tail) {
    const size_t len = std::strlen(name);
    const size_t markLen = std::strlen(mark);
    if (len <= head + tail) return;
    while (head > 0 && continuationByte(name[head])) --head;
    while (tail > 0 && continuationByte(name[len - tail])) --tail;
    std::memmove(name + head + markLen, name + len - tail, tail + 1);
    std::memcpy(name + head, mark, markLen);
}

}  // namespace

char* joinBracketGroups(char* name) {
    while (char* pair = std::strstr(name, "]["))
        std::memmove(pair, pair + 2, std::strlen(pair + 2) + 1);
    return name;
}

namespace {

// The form for CD file systems: blanks removed, bracket groups joined from 60
// characters on, and cut to 59 as 21 + ".." + 36 when still too long.
char* forceName63(char* name) {
    removeChars(name, " ");
    if (std::strlen(name) >= CD_SQUEEZE_FROM) joinBracketGroups(name);
    if (std::strlen(name) > CD_MAX) cutMiddle(name, CD_HEAD, "..", CD_TAIL);
    return name;
}

// The form for the console file system: "+,;=" removed; above 38 characters
// also blanks removed, bracket groups joined, and cut to 25 + 13.
char* forceNameXbox(char* name) {
    removeChars(name, "+,;=");
    if (std::strlen(name) <= XBOX_MAX) return name;
    removeChars(name, " ");
    if (std::strlen(name) > XBOX_MAX) joinBracketGroups(name);
    if (std::strlen(name) > XBOX_MAX) cutMiddle(name, XBOX_HEAD, "", XBOX_TAIL);
    return name;
}

}  // namespace

char* applySeparator(const Run& run, char* name) {
    if (run.opt.removeSpaces) {
        removeChars(name, " ");
        return name;
    }
    for (char* p = name; *p; ++p)
        if (*p == ' ') *p = run.opt.separatorChar;
    return name;
}

char* transformName(const Run& run, char* name) {
    if (run.opt.force63 && std::strlen(name) > CD_SQUEEZE_FROM) forceName63(name);
    if (run.opt.forceXbox) forceNameXbox(name);
    if (run.opt.separatorOn) applySeparator(run, name);
    return name;
}

void lowerExtension(const char* ext, char* out, size_t outSize) {
    if (outSize == 0) return;
    size_t i = 0;
    for (; ext[i] && i + 1 < outSize; ++i) out[i] = lowerAscii(ext[i]);
    out[i] = '\0';
}
