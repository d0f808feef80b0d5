// The built program over trees built to lead it astray: names holding
// backslashes, directories named to climb out, FIFOs, sockets, links and
// paths too long. Every run ends, and nothing outside the named file is
// read or moved.
// Backslashes in names, FIFOs, sockets and POSIX links do not exist on
// Windows (a path too long for Windows: wide_names_e2e_test.cpp).
// On Windows every test here skips: names cannot hold backslashes, and there are no FIFOs or sockets
#ifndef _WIN32
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/collection_scene.h"
#include "support/console_text.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

const std::string N1942 = "1942 (1986) (Ascii) (J)";  // entry 0, c99e5601
const std::string ARK = "Arkanoid 2 (1987) (Taito) (J)";  // entry 12

void makeSocket(const std::string& path) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);
}

// A program directory, a collection below an outer directory that must stay
// untouched, and a home.
struct Scene : CollectionScene {
    std::string outer = base + "/outer";

    Scene() : CollectionScene({.collName = "outer/coll"}) {}
    // Runs the program; a run that has not ended after 30 s is killed and
    // shows as status 137.
    ProcessResult run(const std::vector<std::string>& args) const {
        std::vector<std::string> all{"-s", "KILL", "30", binary};
        all.insert(all.end(), args.begin(), args.end());
        return runProcess("/usr/bin/timeout", all, coll, "", home, programEnvironment(binary));
    }
    std::string header(bool nodb = false) const { return CollectionScene::header(nodb ? "" : NO_RECORD); }
};

TEST(HostileNames, BackslashInAFileNameNeverLeadsToAnotherFile) {
    Scene s;
    // The decoy's name, with its backslash read as a separator, is the
    // outer directory's victim.rom.
    const auto victim = forgedImage(16384, catalogueCrcValue(0));
    writeFile(s.outer + "/victim.rom", victim);
    const auto decoy = plainImage(16384, 5);
    writeFile(s.coll + "/..\\victim.rom", decoy);
    const auto ok = forgedImage(16384, catalogueCrcValue(12), 2);
    writeFile(s.coll + "/ok.rom", ok);

    ProcessResult r = s.run({"scan"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.header() + "Skipping ..\\victim.rom (backslash in name)\n" + listingLine(crcText(ok), "ok"));

    r = s.run({"rename"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nSkipping ..\\victim.rom (backslash in name)\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(s.outer + "/victim.rom"), victim);
    EXPECT_EQ(readFile(s.coll + "/..\\victim.rom"), decoy);
    EXPECT_EQ(readFile(s.coll + "/MSX2Ren/" + ARK + ".rom"), ok);
    EXPECT_EQ(listTree(s.outer), (std::vector<std::string>{"coll/..\\victim.rom", "coll/MSX2Have.txt", "coll/MSX2Miss.txt",
                                                            "coll/MSX2Ren/" + ARK + ".rom", "coll/MSX2Scan.txt", "victim.rom"}));
}

TEST(HostileNames, DirectoryNamedToClimbIsEnteredByItsWholeName) {
    Scene s;
    const auto outside = plainImage(16384, 1);
    writeFile(s.outer + "/outside.rom", outside);
    const auto a = plainImage(16384, 2), inner = plainImage(16384, 3);
    makeDirs(s.coll + "/a");
    makeDirs(s.coll + "/a\\..\\..");
    writeFile(s.coll + "/a/a.rom", a);
    writeFile(s.coll + "/a\\..\\../inner.rom", inner);

    const std::string lines = "Scanning .\\a\\*.rom.mx2\n" + listingLine(crcText(a), "a") +
                              "Scanning .\\a\\..\\..\\*.rom.mx2\n" + listingLine(crcText(inner), "inner");
    ProcessResult r = s.run({"scand"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.header() + lines);
    r = s.run({"listd"});
    EXPECT_EQ(r.status, 0);
    const std::string scanning = s.header() + "Scanning .\\a\\*.rom.mx2\nScanning .\\a\\..\\..\\*.rom.mx2\nYou are missing";
    EXPECT_EQ(r.out.rfind(scanning, 0), 0u) << r.out;

    // The dump word moves what it finds, and only that.
    r = s.run({"moveit"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(s.outer + "/outside.rom"), outside);
    EXPECT_EQ(readFile(s.home + "/temp/a.rom"), a);
    EXPECT_EQ(readFile(s.home + "/temp/inner.rom"), inner);
    EXPECT_EQ(listTree(s.home), (std::vector<std::string>{"temp/a.rom", "temp/inner.rom"}));
}

TEST(HostileNames, WhatIsNotARegularFileIsRefusedWithoutBlocking) {
    Scene s;
    for (const char* n : {"x.rom", "x.zip", "x.gz", "x.rar", "notes"}) ASSERT_EQ(::mkfifo((s.coll + "/" + n).c_str(), 0644), 0);
    makeSocket(s.coll + "/s.rom");
    const auto z = forgedImage(16384, catalogueCrcValue(0));
    writeFile(s.coll + "/z.rom", z);
    fs::create_symlink("z.rom", s.coll + "/b.rom");
    fs::create_symlink("gone.rom", s.coll + "/d.rom");
    fs::create_symlink(s.outer + "/outside.rom", s.coll + "/o.rom");
    const auto outside = forgedImage(16384, catalogueCrcValue(12));
    writeFile(s.outer + "/outside.rom", outside);
    // A marker that is a FIFO keeps the walk out without being opened.
    makeDirs(s.coll + "/Sub");
    writeFile(s.coll + "/Sub/k.rom", plainImage(16384, 4));
    ASSERT_EQ(::mkfifo((s.coll + "/Sub/_noscan.Vorn").c_str(), 0644), 0);

    const std::string refusals = "Cannot open b.rom\nCannot open d.rom\nCannot open o.rom\nCannot open s.rom\n";
    const std::string sub = "Scanning .\\Sub\\*.rom.mx2\nSkipping .\\Sub (noscan file found)\n";
    const std::string fifos = "Cannot open x.gz\nCannot open x.rar\nCannot open x.rom\nCannot open x.zip\n";
    ProcessResult r = s.run({"scand"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.header() + refusals + sub + fifos + listingLine("c99e5601", "z"));

    // Only the regular file moves; the links stay links, pointing where they did.
    r = s.run({"rename"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(s.header().size(), refusals.size() + fifos.size()), refusals + fifos);
    EXPECT_EQ(readFile(s.coll + "/MSX2Ren/" + N1942 + ".rom"), z);
    EXPECT_EQ(listTree(s.coll + "/MSX2Ren"), std::vector<std::string>{N1942 + ".rom"});
    EXPECT_EQ(fs::read_symlink(s.coll + "/b.rom"), fs::path("z.rom"));
    EXPECT_EQ(fs::read_symlink(s.coll + "/o.rom"), fs::path(s.outer + "/outside.rom"));
    EXPECT_EQ(readFile(s.outer + "/outside.rom"), outside);
    EXPECT_FALSE(fs::exists(s.coll + "/RIZ2Ivive"));
    for (const char* n : {"x.rom", "x.zip", "x.gz", "x.rar"}) EXPECT_TRUE(fs::is_fifo(s.coll + "/" + n)) << n;
}

TEST(HostileNames, FifosInTheProgramAndStartDirectoriesDoNotHang) {
    Scene s;
    writeFile(s.coll + "/z.rom", forgedImage(16384, catalogueCrcValue(0)));
    for (const std::string& f : {s.prog + "/VornInfo.cfg", s.prog + "/VornMSX2.db", s.coll + "/MSX2Have.txt"})
        ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
    for (const std::vector<std::string>& words : {std::vector<std::string>{"list", "nodb"}, {"list"}, {"scan"}}) {
        const ProcessResult r = s.run(words);
        EXPECT_EQ(r.status, 0) << words[0] << " did not end by itself";
        // The FIFO counts as a file that cannot be opened.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
                  missingConfig(s.prog + "/VornInfo.cfg"));
    }
}

TEST(HostileNames, DirectoryWhosePathIsTooLongIsNamedAfterItsLine) {
    Scene s;
    // Levels of 100-character names until the path passes 498 characters.
    const std::string level(100, 'd');
    std::string dir = s.coll, lines;
    size_t depth = 0;
    while (dir.size() <= 498) {
        dir += "/" + level;
        ++depth;
        lines += "Scanning .\\" + level + "\\*.rom.mx2\n";
    }
    makeDirs(dir);
    const auto deep = plainImage(16384, 6);
    writeFile(dir + "/deep.rom", deep);
    const auto shallow = plainImage(16384, 7);
    writeFile(s.coll + "/" + level + "/shallow.rom", shallow);
    ASSERT_GE(depth, 2u);

    const ProcessResult r = s.run({"scand"});
    EXPECT_EQ(r.status, 0);
    // The first level lists its image after its subdirectory's lines.
    std::string expected = s.header();
    for (size_t i = 0; i < depth; ++i) expected += "Scanning .\\" + level + "\\*.rom.mx2\n";
    expected += "Skipping .\\" + level + " (path too long)\n" + listingLine(crcText(shallow), "shallow");
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(readFile(dir + "/deep.rom"), deep);
}

}  // namespace
#endif
