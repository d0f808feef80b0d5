// The one scratch place for end-to-end runs: a program directory with the
// built binary, a collection to run it in, and a home (with its dump
// directory unless asked otherwise), all under one scratch root.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/test_support.h"

namespace testing_support {

// rel below dir with the platform's separator, '/' in rel too, as TempDir's
// operator/ joins.
inline std::string joinPath(const std::string& dir, std::string rel) {
    if (ON_WINDOWS) std::replace(rel.begin(), rel.end(), '/', '\\');
    return dir + PATH_SEPARATOR + rel;
}

struct SceneLayout {
    std::string progName = "prog";  // the program directory's name below the root
    std::string collName = "coll";  // the collection's
    bool dumpDir = true;            // home/temp, the dump directory
};

struct CollectionScene {
    static constexpr uint32_t IMAGE_SIZE = 0x4000;

    TempDir root;
    std::string base, prog, coll, home, binary;

    explicit CollectionScene(const SceneLayout& layout = {}) {
        // In the system's own form, as the program names them back.
        base = textOf(std::filesystem::canonical(pathOf(root.path())));
        prog = base + PATH_SEPARATOR + layout.progName;
        coll = base + PATH_SEPARATOR + layout.collName;
        home = base + PATH_SEPARATOR + "home";
        makeDirs(prog);
        makeDirs(coll);
        makeDirs(layout.dumpDir ? home + "/temp" : home);
        binary = installBinary(prog);
    }

    // The binary in the collection, with this scene's home.
    ProcessResult run(const std::vector<std::string>& args, const std::string& input = "",
                      const std::map<std::string, std::string>& env = {}) const {
        return runProcess(binary, args, coll, input, home, env);
    }

    // The binary in dir, with no record file carried over from an earlier run.
    ProcessResult runAfresh(const std::string& dir, const std::vector<std::string>& args) const {
        std::filesystem::remove(pathOf(prog + "/VornMSX2.db"));
        return runProcess(binary, args, dir, "", home);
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
    std::string inProg(const std::string& name) const { return prog + "/" + name; }
    // rel below the root, the collection or the program directory, joined
    // as joinPath joins.
    std::string at(const std::string& rel) const { return joinPath(base, rel); }
    std::string collPath(const std::string& rel) const { return joinPath(coll, rel); }
    std::string progPath(const std::string& rel) const { return joinPath(prog, rel); }
    std::string inColl(const std::string& name) const { return coll + "/" + name; }

    // The line a run gives when VornInfo.cfg is not in the program directory.
    std::string noConfigLine() const { return missingConfig(prog + PATH_SEPARATOR + "VornInfo.cfg"); }

    // What the program prints before the walk's files.
    std::string header(const std::string& record = NO_RECORD, bool withConfig = false,
                       const std::string& extensions = ".rom.mx2") const {
        return runHeader(withConfig ? "" : noConfigLine(), record, extensions);
    }
};

}  // namespace testing_support
