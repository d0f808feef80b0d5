/*
 * Converts between the program's byte strings and the UTF-16 of the wide Windows calls, and
 * prepares text for output. decodeUtf8 underlies both: toWide walks a string with it to build
 * paths, and eachCharacter hands its results to allFit and shownText. Paths pass through widePath
 * on the way to the system and lose the long-path prefix on the way back. Console output goes out
 * as UTF-16 when the ANSI code page lacks a character, and otherwise as code page bytes with
 * escapes.
 */
#include "platform/win32/wide.h"

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <io.h>
#include <vector>

#include "platform/platform.h"

namespace platform::win32 {

// Returns the length of the character at p, or 0 if none starts there; cp counts only when the
// result is not 0. At least one byte must be left. E2 82 AC gives 2, then 0x82, then 0x20AC.
size_t decodeUtf8(const unsigned char* p, size_t left, uint32_t& cp) {
    const unsigned char c = p[0];
    size_t n = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    if (left < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The least value for each length turns away overlong forms: E0 80 80 decodes to 0, below
    // 0x800. Surrogates pass, so an unpaired one in a file name survives toUtf8 and toWide.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF) return 0;
    return n;
}

std::wstring toWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t n = decodeUtf8(p + i, text.size() - i, cp);
        if (n == 0) {
            // Bytes that are not UTF-8 are read in the ANSI code page, where a lead byte needs its
            // second byte to form a character.
            const int take = IsDBCSLeadByte(p[i]) && i + 1 < text.size() ? 2 : 1;
            wchar_t w[2];
            const int got = MultiByteToWideChar(CP_ACP, 0, text.data() + i, take, w, 2);
            out.append(w, got > 0 ? got : 0);
            i += take;
            continue;
        }
        // UTF-16 needs a pair above 0xFFFF: 0x1F600 less 0x10000 is 0xF600, giving D83D and DE00.
        if (cp >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
        i += n;
    }
    return out;
}

std::string toUtf8(const wchar_t* text, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = static_cast<uint16_t>(text[i]);
        // A high half followed by a low half becomes one code point, and the ++i consumes the low
        // half. An unpaired half falls through to the three-byte form.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint16_t>(text[++i]) - 0xDC00);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

namespace {

// Paths shorter than this go to the system as they are; a directory's
// path may be 12 characters shorter than a file's.
constexpr size_t SHORT_PATH = MAX_PATH - 12;

bool wideFullPath(const std::wstring& path, std::wstring& out) {
    std::vector<wchar_t> buf(path.size() + MAX_PATH + 1);
    for (;;) {
        // The result is a length without the null when the path fits, and otherwise the size
        // needed. The loop asks again because the current directory may change between calls.
        const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
        if (n == 0) return false;
        if (n < buf.size()) {
            out.assign(buf.data(), n);
            return true;
        }
        buf.resize(n + 1);
    }
}

}  // namespace

// The prefix lifts the length limit but also stops the system from resolving dots, forward slashes
// and relative paths, so the path is made full first. If that fails, the plain path is returned
// and left to the call that uses it.
std::wstring widePath(const std::string& path) {
    std::wstring w = toWide(path);
    if (w.size() < SHORT_PATH || w.compare(0, 4, L"\\\\?\\") == 0) return w;
    std::wstring full;
    if (!wideFullPath(w, full)) return w;
    // These come before the network test because they too begin with two backslashes. A share
    // \\server\share\f becomes \\?\UNC\server\share\f.
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) return full;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string withoutLongForm(std::string path) {
    // The longer prefix is tested first; the shorter one matches it too and would leave
    // UNC\server\share.
    if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + path.substr(8);
    if (path.compare(0, 4, "\\\\?\\") == 0) return path.substr(4);
    return path;
}

bool fullPath(const std::string& path, std::string& out) {
    std::wstring full;
    if (!wideFullPath(toWide(path), full)) return false;
    out = withoutLongForm(toUtf8(full));
    return true;
}

// On failure callers read GetLastError to tell a missing file from other errors, so no system call
// may be added after this one.
DWORD attributesOf(const std::string& path) { return GetFileAttributesW(widePath(path).c_str()); }

}  // namespace platform::win32

namespace platform {

namespace {

// The bytes of one character in the ANSI code page, when it has a place
// there that reads back as the same character (never a best fit).
bool inAnsiCodePage(const wchar_t* w, int n, std::string& out) {
    char buf[8];
    BOOL usedDefault = FALSE;
    const int got = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w, n, buf, sizeof buf, nullptr, &usedDefault);
    if (got <= 0 || usedDefault) return false;
    wchar_t back[4];
    // The bytes must read back as the same units. Until then out is untouched, so shownText can
    // append an escape in their place.
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, buf, got, back, 4) != n || std::wmemcmp(back, w, n) != 0)
        return false;
    out.append(buf, got);
    return true;
}

void appendEscape(uint32_t cp, std::string& out) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%04X}", static_cast<unsigned>(cp));
    out += buf;
}

// Calls `each` with every piece of the text: a code point with its bytes,
// or (code point 0x110000) a byte that starts no UTF-8 character.
template <class Each>
void eachCharacter(const std::string& text, Each each) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t n = win32::decodeUtf8(p + i, text.size() - i, cp);
        // 0x110000 lies one past the last code point, so it cannot be mistaken for a decoded
        // character.
        each(n == 0 ? 0x110000 : cp, text.data() + i, n == 0 ? 1 : n);
        i += n == 0 ? 1 : n;
    }
}

bool allFit(const std::string& text) {
    bool fit = true;
    eachCharacter(text, [&fit](uint32_t cp, const char* bytes, size_t n) {
        // ASCII and stray bytes are passed over as they are. The walk cannot stop early, so after
        // the first misfit the rest is skipped here.
        if (cp < 0x80 || cp == 0x110000 || !fit) return;
        std::string ignored;
        const std::wstring w = win32::toWide(std::string(bytes, n));
        fit = inAnsiCodePage(w.data(), static_cast<int>(w.size()), ignored);
    });
    return fit;
}

}  // namespace

size_t pathLength(const std::string& path) {
    size_t n = 0;
    // Counts the bytes that do not continue a character: 63 C3 A9 is three bytes but counts 2.
    for (const char c : path) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string shownText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const bool utf8 = GetACP() == CP_UTF8;
    eachCharacter(text, [&out, utf8](uint32_t cp, const char* bytes, size_t n) {
        // Under a UTF-8 code page the bytes already suit the output, except for surrogates, which
        // are not valid UTF-8 and become escapes below.
        if (cp < 0x80 || cp == 0x110000 || (utf8 && (cp < 0xD800 || cp > 0xDFFF))) {
            out.append(bytes, n);
            return;
        }
        const std::wstring w = win32::toWide(std::string(bytes, n));
        if (utf8 || !inAnsiCodePage(w.data(), static_cast<int>(w.size()), out)) appendEscape(cp, out);
    });
    return out;
}

bool writeConsoleText(std::FILE* f, const std::string& text) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, so redirected output takes the byte path.
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) && !allFit(text)) {
        // WriteConsoleW bypasses the stream's buffer; without the flush, text written earlier
        // could appear after this one.
        std::fflush(f);
        const std::wstring w = win32::toWide(text);
        DWORD put = 0;
        return WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &put, nullptr) && put == w.size();
    }
    const std::string shown = shownText(text);
    return std::fwrite(shown.data(), 1, shown.size(), f) == shown.size();
}

}  // namespace platform
