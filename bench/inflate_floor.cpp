// The floor of a scan that unpacks: walks the tree below the current
// directory, reads every regular file once, inflates every deflated member
// of its ZIP and gzip files and computes the CRC-32 of every member (of the
// whole file for anything else, RAR included: no outside RAR decoder is a
// floor). Prints "files bytes members sink", then the CRC of every member the
// program takes for an MSX2 image (size and signature), one a line, and
// "# rar NAME" for every RAR file it did not decode, so the benchmark can
// check both sides saw the same images.
//
//     inflate_floor zlib|fast|gzip-only [ATTEMPTS]
//
// zlib: zlib's inflate and crc32. fast: libdeflate's inflate (where it was
// built with VORN_HAVE_LIBDEFLATE) and the program's own CRC-32; a gzip
// member's CRC is the one libdeflate_gzip_decompress checked. gzip-only:
// fast, with ZIP files read and CRC'd whole as any other file.
//
// With ATTEMPTS it is the floor of a rename run that must unpack what it
// moves to know it: the same reads, then the move attempts of a traced run
// (see replay.h), printed as a last line "# attempts succeeded".
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>
#ifdef VORN_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "run/crc32.h"
#include "replay.h"

namespace {

bool fast = false;
bool zipAsPlain = false;
// Storage that only grows: a member's output, and the whole of an archive.
struct Storage {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    uint8_t* reserve(size_t n) {
        if (n > size) {
            bytes.reset(new uint8_t[n]);
            size = n;
        }
        return bytes.get();
    }
};
Storage out, whole;
uint8_t* fileData = nullptr;
size_t fileSize = 0;
uint8_t chunk[1 << 20];
uint8_t head[68];
unsigned long long files, bytes, members;
uint32_t sink;
std::vector<uint32_t> images;
std::vector<std::string> rars;
#ifdef VORN_HAVE_LIBDEFLATE
libdeflate_decompressor* decompressor;
#endif

uint32_t le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }

uint32_t crcOf(const uint8_t* p, size_t n) {
    return fast ? crc32Update(0, p, n) : static_cast<uint32_t>(crc32_z(0, p, n));
}

// Raw deflate (window -15) or gzip (31) into out[0, size).
bool inflateInto(const uint8_t* in, size_t inSize, size_t size, int window) {
    uint8_t* to = out.reserve(size > 0 ? size : 1);
#ifdef VORN_HAVE_LIBDEFLATE
    if (fast) {
        const libdeflate_result r = window < 0
            ? libdeflate_deflate_decompress(decompressor, in, inSize, to, size, nullptr)
            : libdeflate_gzip_decompress(decompressor, in, inSize, to, size, nullptr);
        return r == LIBDEFLATE_SUCCESS;
    }
#endif
    z_stream zs{};
    if (inflateInit2(&zs, window) != Z_OK) return false;
    zs.next_in = const_cast<uint8_t*>(in);
    zs.avail_in = static_cast<uInt>(inSize);
    zs.next_out = to;
    zs.avail_out = static_cast<uInt>(size);
    const int rc = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    return rc == Z_STREAM_END;
}

// p: the first 68 bytes at least (or all of a shorter one).
bool isImage(const uint8_t* p, size_t n) {
    if (n < 16384 || n > 1049600) return false;
    return (p[0] == 'A' && p[1] == 'B') || (n == 262144 && std::memcmp(p + 64, "\x44\xee\x44\x44", 4) == 0);
}

void counted(const uint8_t* p, size_t n, uint32_t crc) {
    sink ^= crc;
    ++members;
    if (isImage(p, n)) images.push_back(crc);
}

void member(const uint8_t* p, size_t n) { counted(p, n, crcOf(p, n)); }

void zipFile() {
    const uint8_t* file = fileData;
    const size_t n = fileSize;
    if (n < 22) return member(file, n);
    size_t end = n - 22;
    while (end > 0 && std::memcmp(&file[end], "PK\5\6", 4) != 0) --end;
    if (std::memcmp(&file[end], "PK\5\6", 4) != 0) return member(file, n);
    size_t at = le32(&file[end + 16]);
    const uint32_t count = le16(&file[end + 10]);
    for (uint32_t i = 0; i < count && at + 46 <= n; ++i) {
        const uint8_t* c = &file[at];
        const uint32_t method = le16(c + 10), packed = le32(c + 20), size = le32(c + 24);
        const size_t local = le32(c + 42);
        at += 46 + le16(c + 28) + le16(c + 30) + le16(c + 32);
        if (local + 30 > n) continue;
        const size_t data = local + 30 + le16(&file[local + 26]) + le16(&file[local + 28]);
        if (data + packed > n) continue;
        if (method == 0) {
            member(&file[data], packed);
        } else if (method == 8 && inflateInto(&file[data], packed, size, -15)) {
            member(out.bytes.get(), size);
        }
    }
}

void gzipFile() {
    const size_t n = fileSize;
    if (n < 18) return member(fileData, n);
    const size_t size = le32(&fileData[n - 4]);
    if (!inflateInto(fileData, n, size, 31)) return;
    if (fast) counted(out.bytes.get(), size, le32(&fileData[n - 8]));
    else member(out.bytes.get(), size);
}

void readWhole(int fd, size_t size) {
    fileData = whole.reserve(size > 0 ? size : 1);
    fileSize = 0;
    ssize_t r;
    while (fileSize < size && (r = read(fd, fileData + fileSize, size - fileSize)) > 0) fileSize += static_cast<size_t>(r);
    bytes += fileSize;
}

// Anything but an archive is read in chunks, as bench/floor.c reads.
void plainFile(int fd) {
    uint32_t crc = 0;
    size_t size = 0;
    ssize_t r;
    while ((r = read(fd, chunk, sizeof chunk)) > 0) {
        if (size == 0) std::memcpy(head, chunk, std::min<size_t>(sizeof head, static_cast<size_t>(r)));
        size += static_cast<size_t>(r);
        crc = fast ? crc32Update(crc, chunk, static_cast<size_t>(r))
                   : static_cast<uint32_t>(crc32_z(crc, chunk, static_cast<size_t>(r)));
        bytes += static_cast<size_t>(r);
    }
    sink ^= crc;
    ++members;
    if (isImage(head, size)) images.push_back(crc);
}

bool endsWith(const char* name, const char* tail) {
    const size_t a = std::strlen(name), b = std::strlen(tail);
    return a >= b && std::strcmp(name + a - b, tail) == 0;
}

// prefix: the directory's path from the start directory, "" or "a/b/".
void walk(int dirfd, const std::string& prefix) {
    DIR* d = fdopendir(dirfd);
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st;
        if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY);
            if (sub >= 0) walk(sub, prefix + e->d_name + "/");
        } else if (S_ISREG(st.st_mode)) {
            const int fd = openat(dirfd, e->d_name, O_RDONLY);
            if (fd < 0) continue;
            ++files;
            const bool zip = !zipAsPlain && endsWith(e->d_name, ".zip"), gz = endsWith(e->d_name, ".gz");
            if (zip || gz) readWhole(fd, static_cast<size_t>(st.st_size));
            else plainFile(fd);
            if (endsWith(e->d_name, ".rar")) rars.push_back(prefix + e->d_name);
            close(fd);
            if (zip)
                zipFile();
            else if (gz)
                gzipFile();
        }
    }
    closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
    zipAsPlain = argc >= 2 && std::strcmp(argv[1], "gzip-only") == 0;
    fast = zipAsPlain || (argc >= 2 && std::strcmp(argv[1], "fast") == 0);
#ifdef VORN_HAVE_LIBDEFLATE
    decompressor = libdeflate_alloc_decompressor();
#else
    if (fast) std::fputs("inflate_floor: no libdeflate in this build, zlib's inflate is used\n", stderr);
#endif
    const int fd = open(".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) return 1;
    walk(fd, "");
    std::printf("%llu %llu %llu %08x\n", files, bytes, members, sink);
    for (const uint32_t crc : images) std::printf("%08x\n", crc);
    for (const std::string& name : rars) std::printf("# rar %s\n", name.c_str());
    if (argc >= 3) {
        unsigned long attempts, ok;
        if (replay_attempts(argv[2], &attempts, &ok) != 0) return 1;
        std::printf("# %lu %lu\n", attempts, ok);
    }
    return 0;
}
