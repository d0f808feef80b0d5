#include "support/zip_fixtures.h"

#include "support/test_support.h"

#include <cstdlib>
#include <stdexcept>
#include <zlib.h>

namespace zip_fixtures {

namespace {

void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

void putBytes(std::vector<uint8_t>& v, const std::vector<uint8_t>& b) { v.insert(v.end(), b.begin(), b.end()); }
void putText(std::vector<uint8_t>& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }

std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

std::vector<uint8_t> rawDeflate(const std::vector<uint8_t>& data) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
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

std::vector<uint8_t> textureImage(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> img(size);
    uint32_t s = seed * 2654435761u + 7;
    for (auto& b : img) {
        s = s * 1103515245u + 12345u;
        b = static_cast<uint8_t>("MSX2rom!"[(s >> 16) & 7]);
    }
    if (size >= 2) {
        img[0] = 'A';
        img[1] = 'B';
    }
    return img;
}

std::vector<uint8_t> textureImageWithCrc(uint32_t size, uint32_t target, uint32_t seed) {
    std::vector<uint8_t> img = textureImage(size - 4, seed);
    const std::vector<uint8_t> tail = testing_support::crcForcingBytes(img, target);
    img.insert(img.end(), tail.begin(), tail.end());
    return img;
}

std::vector<uint8_t> gzipFile(const std::vector<uint8_t>& data, std::optional<uint32_t> crc, std::optional<uint32_t> size) {
    std::vector<uint8_t> f = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    putBytes(f, rawDeflate(data));
    put32(f, crc.value_or(static_cast<uint32_t>(::crc32(0L, data.data(), static_cast<uInt>(data.size())))));
    put32(f, size.value_or(static_cast<uint32_t>(data.size())));
    return f;
}

std::vector<uint8_t> build(const Archive& a) {
    std::vector<uint8_t> file;
    std::vector<uint8_t> central;
    for (const Member& m : a.members) {
        const std::vector<uint8_t> payload = m.method == 8 ? rawDeflate(m.data) : m.data;
        const uint32_t crc = m.crc.value_or(static_cast<uint32_t>(::crc32(0L, m.data.data(), static_cast<uInt>(m.data.size()))));
        const uint32_t csize = m.compressedSize.value_or(static_cast<uint32_t>(payload.size()));
        const uint32_t usize = m.uncompressedSize.value_or(static_cast<uint32_t>(m.data.size()));
        const uint32_t offset = m.localHeaderOffset.value_or(static_cast<uint32_t>(file.size()));

        put32(file, 0x04034b50);
        file.push_back(m.versionNeeded);
        file.push_back(m.systemNeeded);
        put16(file, 0);
        put16(file, m.method);
        put16(file, 0x6000);
        put16(file, 0x5a21);
        put32(file, crc);
        put32(file, csize);
        put32(file, usize);
        put16(file, static_cast<uint32_t>(m.name.size()));
        put16(file, static_cast<uint32_t>(m.localExtra.size()));
        putText(file, m.name);
        putBytes(file, m.localExtra);
        putBytes(file, payload);
        putBytes(file, m.payloadTail);

        put32(central, 0x02014b50);
        central.push_back(20);
        central.push_back(0);
        central.push_back(m.versionNeeded);
        central.push_back(m.systemNeeded);
        put16(central, 0);
        put16(central, m.method);
        put16(central, 0x6000);
        put16(central, 0x5a21);
        put32(central, crc);
        put32(central, csize);
        put32(central, usize);
        put16(central, m.nameLength.value_or(static_cast<uint16_t>(m.name.size())));
        put16(central, static_cast<uint32_t>(m.centralExtra.size()));
        put16(central, static_cast<uint32_t>(m.comment.size()));
        put16(central, m.diskNumberStart);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        putText(central, m.name);
        putBytes(central, m.centralExtra);
        putText(central, m.comment);
    }
    const uint32_t cdOffset = static_cast<uint32_t>(file.size());
    putBytes(file, central);
    const uint16_t count = static_cast<uint16_t>(a.members.size());
    put32(file, 0x06054b50);
    put16(file, a.thisDisk);
    put16(file, a.centralDisk);
    put16(file, a.entriesOnDisk.value_or(count));
    put16(file, a.totalEntries.value_or(count));
    put32(file, a.centralSize.value_or(static_cast<uint32_t>(central.size())));
    put32(file, a.centralOffset.value_or(cdOffset));
    put16(file, static_cast<uint32_t>(a.comment.size()));
    putText(file, a.comment);
    putBytes(file, a.trailing);
    return file;
}

bool haveTool(const std::string& program) {
    return std::system(("command -v " + shellQuote(program) + " >/dev/null 2>&1").c_str()) == 0;
}

bool shell(const std::string& dir, const std::string& command) {
    const std::string full = "cd " + shellQuote(dir) + " && (" + command + ") >/dev/null 2>&1";
    return std::system(full.c_str()) == 0;
}

}  // namespace zip_fixtures
