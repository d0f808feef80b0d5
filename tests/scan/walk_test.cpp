/*
 * Walks small scratch trees inside the test process and compares the whole console text. Each test
 * fills the catalogue of a fresh Run and sets its options, then scanWalk enters the tree, walks
 * "." and hands back what was printed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "run/run.h"
#include "catalogue/catalogue.h"
#include "scan/identify.h"
#include "run/names.h"
#include "scan/walk.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// Runs a scan walk over dir in-process and gives back the console.
std::string scanWalk(::Run& run, const std::string& dir) {
    // The working directory belongs to the whole process, so it is put back before returning;
    // later tests would otherwise start inside this one's tree.
    char saved[4096];
    EXPECT_NE(::getcwd(saved, sizeof saved), nullptr);
    EXPECT_EQ(::chdir(dir.c_str()), 0);
    std::snprintf(run.startDir, sizeof run.startDir, "%s", dir.c_str());
    CapturedConsole console(run);
    reserveImageBuffer(run, WALK_BUFFER_SIZE);
    walkDirectory(run, ".");
    closeRunFiles(run);
    EXPECT_EQ(::chdir(saved), 0);
    return console.out();
}

}  // namespace

// plain.rom holds an image as well, yet gets no line, since its name lacks the marker. The marked
// file in Sub is listed before the one in the top directory.
TEST(Walk, MarkerPassHandsOnOnlyMarkedFiles) {
    TempDir d;
    const auto a = plainImage(16384, 1), b = plainImage(16384, 2);
    writeFile(d / "plain.rom", a);
    writeFile(d / "{Vorn}Marked.rom", b);
    makeDirs(d / "Sub");
    writeFile(d / "Sub/{Vorn}Deep.rom", a);
    auto run = std::make_unique<::Run>();
    initCatalogue(*run);
    run->opt.scanMode = 1;
    run->opt.scanRecurse = 1;
    run->markerPass = 1;
    char crcA[9], crcB[9];
    std::snprintf(crcA, sizeof crcA, "%08x", crcOf(a));
    std::snprintf(crcB, sizeof crcB, "%08x", crcOf(b));
    const std::string out = scanWalk(*run, d.path());
    EXPECT_EQ(out, "Scanning .\\Sub\\*.rom.mx2\n\"" + std::string(crcA) + " {Vorn}Deep\",\n\"" + crcB +
                       " {Vorn}Marked\",\n");
}

TEST(Walk, UnenterableDirectoryIsSkippedAfterItsLine) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows: no right a test can take away refuses SetCurrentDirectoryW under wine";
#else
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: directory rights do not refuse root";
    TempDir d;
    makeDirs(d / "Locked");
    writeFile(d / "Locked/x.rom", plainImage(16384));
    ::chmod((d / "Locked").c_str(), 0);
    auto run = std::make_unique<::Run>();
    initCatalogue(*run);
    run->opt.scanMode = 1;
    run->opt.scanRecurse = 1;
    // The line is printed although the directory cannot be entered, and nothing follows it for
    // x.rom.
    EXPECT_EQ(scanWalk(*run, d.path()), "Scanning .\\Locked\\*.rom.mx2\n");
#endif
}
