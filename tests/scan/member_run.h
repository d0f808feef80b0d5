// The member rules as the walk meets an archive: a Run in a scratch
// directory, with its console captured.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "run/run.h"
#include "scan/archive_members.h"
#include "scan/identify.h"
#include "support/console_text.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

namespace member_run {

using namespace testing_support;

inline std::string listing(uint32_t crc, const std::string& stem) { return listingLine(crc, stem); }

// A run in a scratch directory that is also the current directory, as the
// walk would leave it, with its image buffer and its console captured.
class RunHere : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<::Run> run = std::make_unique<::Run>();
    std::unique_ptr<CapturedConsole> console;
    std::string savedCwd;

    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        savedCwd = cwd;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        std::snprintf(run->startDir, sizeof run->startDir, "%s", dir.path().c_str());
        initCatalogue(*run);
        ASSERT_TRUE(reserveImageBuffer(*run, WALK_BUFFER_SIZE));
        console = std::make_unique<CapturedConsole>(*run);
    }
    void TearDown() override {
        console.reset();
        closeRunFiles(*run);
        ASSERT_EQ(chdir(savedCwd.c_str()), 0);
    }
};

// The same, trusting the CRCs archives store, with a known and an unknown image.
class MemberRun : public RunHere {
protected:
    const uint32_t knownCrc = catalogueCrcValue(3);
    const std::vector<uint8_t> known = zip_fixtures::textureImageWithCrc(32768, catalogueCrcValue(3), 5);
    const std::vector<uint8_t> unknown = zip_fixtures::textureImage(20000, 6);

    void SetUp() override {
        RunHere::SetUp();
        if (HasFatalFailure()) return;
        run->trustArchiveCrc = 1;
        ASSERT_EQ(findByCrcValue(*run, crcOf(unknown)), -1);
    }

    void zip(const std::string& name, std::vector<zip_fixtures::Member> members) {
        writeFile(dir / name, zip_fixtures::build({.members = std::move(members)}));
    }
    void listMode() {
        run->opt.listMode = 1;
        run->opt.renameMode = 1;  // as the driver sets it for list runs
    }
    std::string zipLog() { return exists(dir / "Vorn_ZIP.txt") ? readText(dir / "Vorn_ZIP.txt") : ""; }
};

}  // namespace member_run
