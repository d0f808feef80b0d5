// Writes the seed corpora of the fuzz targets, built from the test fixtures,
// into <out>/<target>/.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "readers/rar_format.h"
#include "support/test_support.h"
#include "support/rar5_writer.h"
#include "support/rar_stream_writer.h"
#include "support/zip_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testing_support::catalogueCrcValue;
using zip_fixtures::Archive;
using zip_fixtures::Member;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Creates missing parents and accepts an existing folder, so any seed may be the first of its
// target.
void put(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    fs::create_directories(dir);
    testing_support::writeFile((dir / name).string(), bytes);
}

void zipSeeds(const fs::path& dir) {
    const Bytes image = zip_fixtures::textureImageWithCrc(16384, catalogueCrcValue(0));
    Member deflated{.name = "game.rom", .data = image};
    Member stored{.name = "game.mx2", .data = zip_fixtures::textureImage(16384, 2), .method = 0};
    put(dir, "deflated.zip", zip_fixtures::build(Archive{.members = {deflated}}));
    put(dir, "stored.zip", zip_fixtures::build(Archive{.members = {stored}}));
    put(dir, "two.zip", zip_fixtures::build(Archive{.members = {deflated, stored}, .comment = "two"}));
    Member program{.name = "run.exe", .data = text("MZ program"), .method = 0};
    put(dir, "program.zip", zip_fixtures::build(Archive{.members = {program, deflated}}));
    Member big{.name = "big.rom", .data = zip_fixtures::textureImage(65536 * 4, 3)};
    put(dir, "big.zip", zip_fixtures::build(Archive{.members = {big}}));
    Member shortened = deflated;
    // The member claims 100 bytes while its data holds 16384, so size and content disagree.
    shortened.uncompressedSize = 100;
    put(dir, "wrong-size.zip", zip_fixtures::build(Archive{.members = {shortened}}));
}

void gzipSeeds(const fs::path& dir) {
    const Bytes image = zip_fixtures::textureImageWithCrc(16384, catalogueCrcValue(1));
    put(dir, "image.gz", zip_fixtures::gzipFile(image));
    // Passes a length of 20000 for an image of 16384 bytes.
    put(dir, "short-trailer.gz", zip_fixtures::gzipFile(image, std::nullopt, 20000));
    put(dir, "stored-crc.gz", zip_fixtures::gzipFile(zip_fixtures::textureImage(32768, 4), catalogueCrcValue(2)));
    put(dir, "text.gz", zip_fixtures::gzipFile(text("not an image")));
}

// Entries stand before, inside and after the [MSX2] section, which is the tag quietRun selects.
// The files also mix LF and CRLF line ends and directories with and without a closing backslash.
// The extension "toolong" has 7 characters, more than the 5 that the classConfig body accepts in a
// pattern once read.
void configSeeds(const fs::path& dir) {
    put(dir, "sections.cfg",
        text("# comment\nKonami: outside\n[MSX2]\n*ABC:Letters\nKonami*(Demo):Konami\\Demos;rom;N\n"
             "Taito:Taito;mx2;x\n?a*:Q\\\n[OTHER]\nX:Y\n"));
    put(dir, "options.cfg", text("oldformat=Y\n[MSX2]\nextensions=.rom.mx2.bin\nNamco*:Namco;ROM\r\n"));
    put(dir, "long-ext.cfg", text("[MSX2]\nA*:Dir;toolong\n*:All\n"));
}

// The record file is an 8-byte header followed by four bytes per CRC, high byte first; six entries
// give 8 + 6 * 4 = 32 bytes. Entry 165 comes before entry 3, so the CRCs are not in catalogue
// order.
void recordSeeds(const fs::path& dir) {
    Bytes record = {'V', 'O', 'R', 'N', 0, 0, 0, 0x1E};
    for (int i : {0, 1, 5, 70, 165, 3}) {
        const uint32_t c = catalogueCrcValue(i);
        for (int s : {24, 16, 8, 0}) record.push_back(static_cast<uint8_t>(c >> s));
    }
    put(dir, "record.db", record);
    std::string have = " You have 3 of 166 known MSX2 ROMS\n\n";
    for (int i : {0, 2, 9, 165}) have += std::string(catalogueName(i)) + "\n";
    put(dir, "have.txt", text(have));
    // CRLF between the names, and no line end after the last one.
    put(dir, "have-crlf.txt", text(std::string(catalogueName(4)) + "\r\n" + catalogueName(7)));
}

// The options body splits its input at zero bytes, so the words are joined by NULs. The explicit
// lengths are needed because a string built from the bare literal would stop at the first NUL. The
// first line counts 6 + 4 + 4 letters and 3 NULs, 17 in all; a length must be corrected whenever
// its words change.
void optionSeeds(const fs::path& dir) {
    const std::vector<std::string> lines = {
        std::string("rename\0dirs\0sepn\0", 17), std::string("scannewd\0quiet", 14),
        std::string("list\0config\0MSX1", 16),   std::string("messcrcs\0audit3\0nodb", 20),
        std::string("move\0inplace\0changesnew\0logmsgs", 32), std::string("version", 7),
        std::string("dump\0force63\0forcexbox\0oldformat\0deep", 37)};
    int n = 0;
    for (const std::string& l : lines) put(dir, "words" + std::to_string(n++), Bytes(l.begin(), l.end()));
}

// One decoder input: member headers as the decoder body reads them, then
// the packed data of the members in turn.
struct DecoderMember {
    std::vector<uint8_t> packed;
    // Size after decoding; the decoder body keeps only its low 21 bits.
    uint32_t unpacked;
    bool continues;
};

// Mirrors the reads of rarDecoder and must change together with them. All the headers come first,
// 7 bytes each, so two members put the packed data at offset 1 + 2 * 7 = 15. The list must hold
// one to four members: the first byte is the count less one, and the body looks at its low two
// bits only.
Bytes decoderInput(const std::vector<DecoderMember>& members) {
    Bytes in = {static_cast<uint8_t>(members.size() - 1)};
    for (const DecoderMember& m : members) {
        for (int s : {16, 8, 0}) in.push_back(static_cast<uint8_t>(m.unpacked >> s));
        const auto packed = static_cast<uint32_t>(m.packed.size());
        // Three bytes, high byte first, as the body takes them.
        for (int s : {16, 8, 0}) in.push_back(static_cast<uint8_t>(packed >> s));
        // Bit 2 is set throughout, so the body keeps the output and can compare it; the flag byte
        // is thus 2, or 3 for a member that continues the stream.
        in.push_back(static_cast<uint8_t>((m.continues ? 1 : 0) | 2));
    }
    for (const DecoderMember& m : members) in.insert(in.end(), m.packed.begin(), m.packed.end());
    return in;
}

void rarSeeds(const fs::path& archives, const fs::path& decoder, const std::vector<std::string>& corpus) {
    using namespace rar_writer;
    StreamWriter lz;
    lz.beginMember(false);
    lz.tables(lzTables(7));
    lz.literals("ABCDEFGH ABCDEFGH ");
    lz.match(40, 9);
    lz.repeatLast();
    lz.oldDistance(1, 5);
    lz.shortMatch(3);
    const PackedMember first = lz.endMember();
    // The same writer goes on without new tables, so the second member depends on the first and is
    // only of use after it.
    lz.beginMember(true);
    lz.literals("more");
    lz.match(200, 4);
    const PackedMember second = lz.endMember();
    StreamWriter sound;
    sound.beginMember(false);
    sound.tables(audioTables(2, 3));
    // The cast wraps the ramp at 256: sample 36 is 252, sample 37 is 259 - 256 = 3.
    for (int i = 0; i < 200; ++i) sound.audio(static_cast<uint8_t>(i * 7));
    const PackedMember audio = sound.endMember();

    put(decoder, "lz-solid", decoderInput({{first.packed, static_cast<uint32_t>(first.expected.size()), false},
                                           {second.packed, static_cast<uint32_t>(second.expected.size()), true}}));
    put(decoder, "audio", decoderInput({{audio.packed, static_cast<uint32_t>(audio.expected.size()), false}}));
    put(archives, "packed.rar",
        buildArchive({packedMember("game.rom", first), storedMember("b.mx2", zip_fixtures::textureImage(16384, 5))},
                     false));
    put(archives, "solid.rar", buildArchive({packedMember("a.rom", first), packedMember("b.rom", second, true)}, true));
    put(archives, "audio.rar", buildArchive({packedMember("s.rom", audio)}, false));

    // The packed members of the archive corpus, up to four per input.
    int n = 0;
    // These archives come from the command line; one that does not open is passed over.
    for (const std::string& path : corpus) {
        RarArchive a;
        if (!rarOpenArchive(platform::realDisk(), path.c_str(), a)) continue;
        const Bytes file = testing_support::readFile(path);
        std::vector<DecoderMember> members;
        RarFileBlock b;
        while (members.size() < 4 && rarNextFileBlock(a, b)) {
            // Packed data begins right after the header. The sum is made in 64 bits so that it
            // cannot wrap before it is compared with the file size.
            const uint64_t start = uint64_t{b.offset} + b.headerSize;
            // Takes compressed members of versions 13 to 20 only. A size of 2 MiB or more would be
            // cut by the body's 21-bit mask, and the last test keeps the copy below within the
            // bytes of the file.
            if (b.method != RAR_METHOD_STORED && b.unpackVersion >= 13 && b.unpackVersion <= 20 &&
                b.unpackedSize < (1u << 21) && start + b.packedSize <= file.size())
                members.push_back({Bytes(file.begin() + static_cast<long>(start),
                                         file.begin() + static_cast<long>(start + b.packedSize)),
                                   b.unpackedSize, (b.flags & RAR_FLAG_SOLID_NEXT) != 0});
            // Moves on to the next block, whether or not this member was taken. If the seek fails,
            // the members gathered so far are still written.
            if (std::fseek(a.file.get(), static_cast<long>(b.nextOffset), SEEK_SET) != 0) break;
        }
        rarCloseArchive(a);
        // An empty list has no valid count byte, so it gives no file; the number advances only
        // when a file is written, which leaves no gaps in the names.
        if (!members.empty()) put(decoder, "corpus" + std::to_string(n++), decoderInput(members));
    }
}

}  // namespace

// RAR 5 archives of stored members: hashes, encryption, volumes, a cut end.
void rar5Seeds(const fs::path& dir) {
    using rar5_writer::Member;
    const Bytes image = zip_fixtures::textureImageWithCrc(16384, catalogueCrcValue(3));
    Member plain("game.rom", image);
    Member blake2("game.rom", image);
    // Leaves BLAKE2 as the only hash of this member.
    blake2.crc = false;
    blake2.blake2 = true;
    Member encrypted("game.rom", image);
    encrypted.encrypted = true;
    Member unhashed("game.rom", image);
    unhashed.crc = false;
    put(dir, "crc.rar", rar5_writer::archive({Member("readme.txt", text("read me")), plain}));
    put(dir, "blake2.rar", rar5_writer::archive({blake2}));
    put(dir, "no-hash.rar", rar5_writer::archive({unhashed}));
    // Both members are called game.rom. The libarchive body forbids output by name only for names
    // seen once, so this archive does not come under that check, while the single member of
    // no-hash.rar does.
    put(dir, "encrypted.rar", rar5_writer::archive({encrypted, plain}));
    put(dir, "solid-no-end.rar", rar5_writer::archive({plain, blake2}, {.solid = true, .endHeader = false}));
    put(dir, "volume.rar", rar5_writer::archive({plain}, {.volume = 0, .lastVolume = false}));
    put(dir, "headers.rar", rar5_writer::archive({plain}, {.headersEncrypted = true}));
}

// The folder names below have to match the target names, since a target's name is also the folder
// of its corpus.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-DIR [RAR-FILE...]\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    zipSeeds(out / "zip_reader");
    gzipSeeds(out / "gzip_path");
    configSeeds(out / "class_config");
    recordSeeds(out / "records");
    optionSeeds(out / "options");
    rar5Seeds(out / "libarchive_reader");
    // With no RAR files given the range is empty, and just the built-in RAR seeds are written.
    rarSeeds(out / "rar_archive", out / "rar_decoder", std::vector<std::string>(argv + 2, argv + argc));
    return 0;
}
