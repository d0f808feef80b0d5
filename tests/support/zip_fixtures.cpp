/*
 * Builds ZIP and gzip byte streams in memory for tests, and runs shell commands so that outside
 * tools can be used too. Compressed data goes through zlib as raw deflate, and the container
 * headers and trailers are then written around it by hand. A field whose optional override is
 * empty gets the value computed from the content; otherwise the override is written as it stands,
 * with no check that it agrees with the rest. The functions share no state, so the same input
 * gives the same bytes.
 */
#include "support/zip_fixtures.h"

#include "support/test_support.h"

#include <cstdlib>
#include <stdexcept>
#include <zlib.h>

namespace zip_fixtures {

namespace {

void putBytes(std::vector<uint8_t>& v, const std::vector<uint8_t>& b) { v.insert(v.end(), b.begin(), b.end()); }
void putText(std::vector<uint8_t>& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }

// Single quotes keep the shell from expanding anything inside. A quote in the text closes the
// string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

std::vector<uint8_t> rawDeflate(const std::vector<uint8_t>& data) {
    z_stream zs{};
    // Negative window bits make zlib leave out its own header and checksum, since ZIP and gzip
    // carry their own.
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    // The output must hold the whole stream, because a single Z_FINISH call has to reach
    // Z_STREAM_END.
    std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

namespace {

// Deflates `in` onto `out` with a sync flush (so that what it adds ends on a
// byte, in whole blocks) or with the final block.
void deflateOnto(z_stream& zs, const std::vector<uint8_t>& in, int flush, std::vector<uint8_t>& out) {
    // The caller's stream keeps its window between calls, so later input may be encoded as
    // references to earlier input.
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    uint8_t chunk[65536];
    do {
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        // Only Z_STREAM_ERROR is a failure here: when the last chunk was filled exactly, the extra
        // call may have nothing left to do and return Z_BUF_ERROR.
        if (deflate(&zs, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate");
        out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    } while (zs.avail_out == 0 || zs.avail_in != 0);
}

}  // namespace

std::vector<uint8_t> gzipWithZerosAfter(const std::vector<uint8_t>& data, uint32_t mebibytes) {
    if (mebibytes == 0) throw std::invalid_argument("gzipWithZerosAfter: at least one MiB");
    const std::vector<uint8_t> zeros(1u << 20, 0);
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    std::vector<uint8_t> f = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    deflateOnto(zs, data, Z_NO_FLUSH, f);
    // This flush also pushes out what zlib still held of the data, and leaves only zeros in the 32
    // KiB window. It has to come before the repeatable block is made, which could otherwise refer
    // back to bytes of the data.
    deflateOnto(zs, zeros, Z_SYNC_FLUSH, f);
    // With a window of zeros behind it, the next MiB of zeros comes out as
    // blocks that give zeros wherever they stand behind such a window.
    std::vector<uint8_t> block;
    if (mebibytes > 1) deflateOnto(zs, zeros, Z_SYNC_FLUSH, block);
    // Copies can be joined because a sync flush ends on a byte boundary. For 3 MiB, the first
    // comes from the call above and the block is added twice; for 1 MiB it stays empty and unused.
    for (uint32_t i = 1; i < mebibytes; ++i) putBytes(f, block);
    // Empty input adds no content, just the final block that ends the stream.
    deflateOnto(zs, {}, Z_FINISH, f);
    deflateEnd(&zs);
    uLong crc = ::crc32(0L, data.data(), static_cast<uInt>(data.size()));
    // The checksum covers the decompressed content, so it is carried on through each MiB of zeros,
    // however few bytes those take in the file.
    for (uint32_t i = 0; i < mebibytes; ++i) crc = ::crc32(crc, zeros.data(), static_cast<uInt>(zeros.size()));
    // With 5 bytes of data and 4096 MiB, the sum is 4294967301 and the trailer's size field holds
    // 5.
    const uint64_t size = data.size() + (uint64_t{mebibytes} << 20);
    testing_support::appendLe32(f, static_cast<uint32_t>(crc));
    testing_support::appendLe32(f, static_cast<uint32_t>(size));
    return f;
}

std::vector<uint8_t> textureImage(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> img(size);
    // The sequence depends on the seed alone, through wrapping 32-bit arithmetic.
    uint32_t s = seed * 2654435761u + 7;
    for (auto& b : img) {
        s = s * 1103515245u + 12345u;
        // Three bits pick one of eight characters, so the content compresses well. With seed 0, s
        // starts at 7 and becomes 3429651764; shifted and masked, that gives 4, the letter r.
        b = static_cast<uint8_t>("MSX2rom!"[(s >> 16) & 7]);
    }
    if (size >= 2) {
        img[0] = 'A';
        img[1] = 'B';
    }
    return img;
}

std::vector<uint8_t> textureImageWithCrc(uint32_t size, uint32_t target, uint32_t seed) {
    // The size must be at least 4, as the subtraction is unsigned. The AB start needs at least 6,
    // since the last four bytes belong to the checksum.
    std::vector<uint8_t> img = textureImage(size - 4, seed);
    const std::vector<uint8_t> tail = testing_support::crcForcingBytes(img, target);
    img.insert(img.end(), tail.begin(), tail.end());
    return img;
}

std::vector<uint8_t> gzipFile(const std::vector<uint8_t>& data, std::optional<uint32_t> crc, std::optional<uint32_t> size) {
    std::vector<uint8_t> f = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    putBytes(f, rawDeflate(data));
    testing_support::appendLe32(f, crc.value_or(static_cast<uint32_t>(::crc32(0L, data.data(), static_cast<uInt>(data.size())))));
    testing_support::appendLe32(f, size.value_or(static_cast<uint32_t>(data.size())));
    return f;
}

// Local headers and payloads go straight into the file while the central directory grows in its
// own buffer, to be appended once every member is written.
std::vector<uint8_t> build(const Archive& a) {
    std::vector<uint8_t> file;
    std::vector<uint8_t> central;
    for (const Member& m : a.members) {
        const std::vector<uint8_t> payload = m.method == 8 ? rawDeflate(m.data) : m.data;
        const uint32_t crc = m.crc.value_or(static_cast<uint32_t>(::crc32(0L, m.data.data(), static_cast<uInt>(m.data.size()))));
        // Counts the payload without payloadTail. An override of this, the CRC or the uncompressed
        // size reaches both the local and the central header.
        const uint32_t csize = m.compressedSize.value_or(static_cast<uint32_t>(payload.size()));
        const uint32_t usize = m.uncompressedSize.value_or(static_cast<uint32_t>(m.data.size()));
        // Taken before the local header is appended, so it points at that header's first byte.
        // After a first member with a one-letter name, 3 stored bytes and no extras, the second
        // starts at 30 + 1 + 3 = 34.
        const uint32_t offset = m.localHeaderOffset.value_or(static_cast<uint32_t>(file.size()));

        testing_support::appendLe32(file, 0x04034b50);
        file.push_back(m.versionNeeded);
        file.push_back(m.systemNeeded);
        testing_support::appendLe16(file, 0);
        testing_support::appendLe16(file, m.method);
        testing_support::appendLe16(file, 0x6000);
        testing_support::appendLe16(file, 0x5a21);
        testing_support::appendLe32(file, crc);
        testing_support::appendLe32(file, csize);
        testing_support::appendLe32(file, usize);
        testing_support::appendLe16(file, static_cast<uint32_t>(m.name.size()));
        testing_support::appendLe16(file, static_cast<uint32_t>(m.localExtra.size()));
        putText(file, m.name);
        putBytes(file, m.localExtra);
        putBytes(file, payload);
        putBytes(file, m.payloadTail);

        testing_support::appendLe32(central, 0x02014b50);
        central.push_back(20);
        central.push_back(0);
        central.push_back(m.versionNeeded);
        central.push_back(m.systemNeeded);
        testing_support::appendLe16(central, 0);
        testing_support::appendLe16(central, m.method);
        testing_support::appendLe16(central, 0x6000);
        testing_support::appendLe16(central, 0x5a21);
        testing_support::appendLe32(central, crc);
        testing_support::appendLe32(central, csize);
        testing_support::appendLe32(central, usize);
        // Only the central length can be overridden: the local header keeps the true one, and the
        // name itself is written in full in both places.
        testing_support::appendLe16(central, m.nameLength.value_or(static_cast<uint16_t>(m.name.size())));
        testing_support::appendLe16(central, static_cast<uint32_t>(m.centralExtra.size()));
        testing_support::appendLe16(central, static_cast<uint32_t>(m.comment.size()));
        testing_support::appendLe16(central, m.diskNumberStart);
        testing_support::appendLe16(central, 0);
        testing_support::appendLe32(central, 0);
        testing_support::appendLe32(central, offset);
        putText(central, m.name);
        putBytes(central, m.centralExtra);
        putText(central, m.comment);
    }
    // Must be read before the directory is appended, while the file's size is still the
    // directory's start.
    const uint32_t cdOffset = static_cast<uint32_t>(file.size());
    putBytes(file, central);
    const uint16_t count = static_cast<uint16_t>(a.members.size());
    testing_support::appendLe32(file, 0x06054b50);
    testing_support::appendLe16(file, a.thisDisk);
    testing_support::appendLe16(file, a.centralDisk);
    testing_support::appendLe16(file, a.entriesOnDisk.value_or(count));
    testing_support::appendLe16(file, a.totalEntries.value_or(count));
    testing_support::appendLe32(file, a.centralSize.value_or(static_cast<uint32_t>(central.size())));
    testing_support::appendLe32(file, a.centralOffset.value_or(cdOffset));
    testing_support::appendLe16(file, static_cast<uint32_t>(a.comment.size()));
    putText(file, a.comment);
    // The comment length above leaves these bytes out, so they lie past the end the archive
    // declares.
    putBytes(file, a.trailing);
    return file;
}

#ifdef _WIN32
// Under wine the tools are the Linux host's.
bool haveTool(const std::string& program) {
    return testing_support::hostShell(".", "command -v " + shellQuote(program)) == 0;
}

bool shell(const std::string& dir, const std::string& command) { return testing_support::hostShell(dir, command) == 0; }
#else
bool haveTool(const std::string& program) {
    return std::system(("command -v " + shellQuote(program) + " >/dev/null 2>&1").c_str()) == 0;
}

bool shell(const std::string& dir, const std::string& command) {
    // The parentheses make the cd guard and the redirection cover the whole command: with "a; b",
    // b would otherwise run even if cd failed. Only dir is quoted, so the command can use shell
    // syntax.
    const std::string full = "cd " + shellQuote(dir) + " && (" + command + ") >/dev/null 2>&1";
    return std::system(full.c_str()) == 0;
}
#endif

}  // namespace zip_fixtures
