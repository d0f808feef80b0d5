#include <gtest/gtest.h>

#include <cstdio>

#include "platform/owned_file.h"
#include "support/test_support.h"

using namespace testing_support;

// A checked close says whether what was written reached the file, and leaves
// nothing open either way.
TEST(OwnedFile, CheckedCloseGivesTheWriteResult) {
    TempDir d;
    const std::string path = d / "f";
    OwnedFile written{std::fopen(path.c_str(), "w")};
    ASSERT_NE(written, nullptr);
    std::fputs("text", written.get());
    EXPECT_TRUE(closeChecked(written));
    EXPECT_EQ(written, nullptr);
    EXPECT_EQ(readText(path), "text");
    EXPECT_FALSE(closeChecked(written));  // nothing left to close

    if (ON_WINDOWS) GTEST_SKIP() << "no /dev/full on Windows";
    OwnedFile full{std::fopen("/dev/full", "w")};
    if (!full) GTEST_SKIP() << "no /dev/full here";
    std::fputs("text", full.get());  // held in the buffer: the failure comes with the flush
    EXPECT_FALSE(closeChecked(full));
    EXPECT_EQ(full, nullptr);
}
