/*
 * Lets code written against the libarchive and libb2 headers run without linking either library,
 * in builds that ask for it. The first call of any function here runs load() once, which opens
 * libarchive, then libb2, and fills one process-wide table of function pointers. The extern "C"
 * functions at the end carry the libraries' own names and pass their arguments through that table.
 * Where a pointer is null they return a fixed fallback, so libarchiveMissing() has to be asked
 * first to learn the reason.
 */
#include "readers/modern_lazy_libraries.h"

#ifndef VORN_LIBARCHIVE_LAZY

const char* libarchiveMissing() { return nullptr; }
bool blake2spAvailable() { return true; }

#else

#include <archive.h>
#include <archive_entry.h>
#include <string>

#ifdef VORN_HAVE_LIBB2
#include <blake2.h>
#endif

#include "platform/platform.h"

namespace {

// The functions the reader calls, each under its own name.
struct Api {
    // decltype takes the signature from the library's header without evaluating the name, so the
    // table itself needs no symbol at link time. The leading :: is needed because the member has
    // the same name as the function.
    decltype(&::archive_read_new) archive_read_new = nullptr;
    decltype(&::archive_read_support_format_7zip) archive_read_support_format_7zip = nullptr;
    decltype(&::archive_read_support_format_rar5) archive_read_support_format_rar5 = nullptr;
    decltype(&::archive_read_open_fd) archive_read_open_fd = nullptr;
    decltype(&::archive_read_next_header) archive_read_next_header = nullptr;
    decltype(&::archive_read_data) archive_read_data = nullptr;
    decltype(&::archive_read_free) archive_read_free = nullptr;
    decltype(&::archive_error_string) archive_error_string = nullptr;
    decltype(&::archive_entry_filetype) archive_entry_filetype = nullptr;
    decltype(&::archive_entry_is_encrypted) archive_entry_is_encrypted = nullptr;
    decltype(&::archive_entry_pathname) archive_entry_pathname = nullptr;
    decltype(&::archive_entry_pathname_utf8) archive_entry_pathname_utf8 = nullptr;
    decltype(&::archive_entry_size) archive_entry_size = nullptr;
    decltype(&::archive_entry_size_is_set) archive_entry_size_is_set = nullptr;
#ifdef VORN_HAVE_LIBB2
    // May stay null while missing is empty: lacking libb2 turns off BLAKE2sp and nothing else.
    decltype(&::blake2sp) blake2sp = nullptr;
#endif
    std::string missing;  // why libarchive cannot be used; empty when it can
};

// F is deduced from the table's member, so the raw address is cast to exactly the type the header
// declares. When this returns false, the member is null.
template <typename F>
bool take(void* library, const char* name, F& to) {
    to = reinterpret_cast<F>(platform::librarySymbol(library, name));
    return to != nullptr;
}

// One token gives both the symbol looked up and the member filled, so an address cannot land in
// another function's slot.
#define VORN_TAKE(library, api, name) take(library, #name, api.name)

Api load() {
    Api a;
    std::string why;
    void* la = platform::loadLibrary("libarchive.so.13", why);
    // Returning here leaves every pointer null, and libb2 is not tried.
    if (!la) {
        a.missing = "libarchive cannot be loaded: " + why;
        return a;
    }
    // && stops at the first symbol that is not found, so the members after it stay null and their
    // forwarders return the fallback.
    const bool all = VORN_TAKE(la, a, archive_read_new) && VORN_TAKE(la, a, archive_read_support_format_7zip) &&
                     VORN_TAKE(la, a, archive_read_support_format_rar5) && VORN_TAKE(la, a, archive_read_open_fd) &&
                     VORN_TAKE(la, a, archive_read_next_header) && VORN_TAKE(la, a, archive_read_data) &&
                     VORN_TAKE(la, a, archive_read_free) && VORN_TAKE(la, a, archive_error_string) &&
                     VORN_TAKE(la, a, archive_entry_filetype) && VORN_TAKE(la, a, archive_entry_is_encrypted) &&
                     VORN_TAKE(la, a, archive_entry_pathname) && VORN_TAKE(la, a, archive_entry_pathname_utf8) &&
                     VORN_TAKE(la, a, archive_entry_size) && VORN_TAKE(la, a, archive_entry_size_is_set);
    if (!all) a.missing = "libarchive.so.13 lacks a function this program calls";
#ifdef VORN_HAVE_LIBB2
    // Without libb2 a member hashed with BLAKE2sp alone cannot be verified.
    if (void* b2 = platform::loadLibrary("libb2.so.1", why)) VORN_TAKE(b2, a, blake2sp);
#endif
    return a;
}

// Loaded once for the process, at the first call that needs it: the
// libraries stay loaded until it ends.
const Api& api() {
    // The language runs this initialiser once, even if several threads arrive together. A failed
    // load is kept as well and not tried again.
    static const Api loaded = load();
    return loaded;
}

}  // namespace

// The pointer stays valid after the return because it points into the static table, which nothing
// changes once load() is done.
const char* libarchiveMissing() { return api().missing.empty() ? nullptr : api().missing.c_str(); }

bool blake2spAvailable() {
#ifdef VORN_HAVE_LIBB2
    return api().blake2sp != nullptr;
#else
    return false;
#endif
}

// The reader's calls, forwarded; none is made before libarchiveMissing()
// has said the library is there.
#define VORN_FORWARD(type, name, params, args, none) \
    extern "C" type name params {                    \
        const auto f = api().name;                   \
        return f ? f args : none;                    \
    }

// The last argument is what the caller gets when the pointer is null: ARCHIVE_FATAL is
// libarchive's own code for an error it cannot go on from.
VORN_FORWARD(struct archive*, archive_read_new, (void), (), nullptr)
VORN_FORWARD(int, archive_read_support_format_7zip, (struct archive* a), (a), ARCHIVE_FATAL)
VORN_FORWARD(int, archive_read_support_format_rar5, (struct archive* a), (a), ARCHIVE_FATAL)
VORN_FORWARD(int, archive_read_open_fd, (struct archive* a, int fd, size_t block), (a, fd, block), ARCHIVE_FATAL)
VORN_FORWARD(int, archive_read_next_header, (struct archive* a, struct archive_entry** e), (a, e), ARCHIVE_FATAL)
VORN_FORWARD(la_ssize_t, archive_read_data, (struct archive* a, void* to, size_t n), (a, to, n), ARCHIVE_FATAL)
VORN_FORWARD(int, archive_read_free, (struct archive* a), (a), ARCHIVE_FATAL)
VORN_FORWARD(const char*, archive_error_string, (struct archive* a), (a), nullptr)
VORN_FORWARD(__LA_MODE_T, archive_entry_filetype, (struct archive_entry* e), (e), 0)
VORN_FORWARD(int, archive_entry_is_encrypted, (struct archive_entry* e), (e), 0)
VORN_FORWARD(const char*, archive_entry_pathname, (struct archive_entry* e), (e), nullptr)
VORN_FORWARD(const char*, archive_entry_pathname_utf8, (struct archive_entry* e), (e), nullptr)
VORN_FORWARD(la_int64_t, archive_entry_size, (struct archive_entry* e), (e), 0)
VORN_FORWARD(int, archive_entry_size_is_set, (struct archive_entry* e), (e), 0)
#ifdef VORN_HAVE_LIBB2
VORN_FORWARD(int, blake2sp, (uint8_t* out, const void* in, const void* key, size_t outLength, size_t inLength,
                             size_t keyLength),
             (out, in, key, outLength, inLength, keyLength), -1)
#endif

#endif
