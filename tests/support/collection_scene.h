// A scratch place for end-to-end runs: a program directory with the built
// binary, a collection to run it in, and a home with its dump directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/test_support.h"

namespace testing_support {

struct CollectionScene {
    static constexpr uint32_t IMAGE_SIZE = 0x4000;

    TempDir root;
    std::string prog, coll, home, binary;

    CollectionScene() {
        // In the system's own form, as the program names them back.
        const std::filesystem::path base = std::filesystem::canonical(root.path());
        prog = (base / "prog").string();
        coll = (base / "coll").string();
        home = (base / "home").string();
        makeDirs(prog);
        makeDirs(coll);
        makeDirs(home + "/temp");
        binary = installBinary(prog);
    }

    // A forged image of catalogue entry `entry` at rel in the collection.
    std::vector<uint8_t> image(const std::string& rel, int entry, uint32_t seed = 1) {
        auto bytes = forgedImage(IMAGE_SIZE, catalogueCrcValue(entry), seed);
        makeDirs(textOf(pathOf(coll + "/" + rel).parent_path()));
        writeFile(coll + "/" + rel, bytes);
        return bytes;
    }
    void config(const std::string& text) { writeText(prog + "/VornInfo.cfg", text); }
    std::vector<uint8_t> bytes(const std::string& rel) { return readFile(coll + "/" + rel); }

    // What the program prints before the walk's files.
    std::string header(const std::string& record = "Unable to open VornMSX2.db\n", bool withConfig = false,
                       const std::string& extensions = ".rom.mx2") const {
        return runHeader(withConfig ? "" : missingConfig(prog + PATH_SEPARATOR + "VornInfo.cfg"), record, extensions);
    }
};

}  // namespace testing_support
