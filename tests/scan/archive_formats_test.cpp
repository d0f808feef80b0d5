// The names the format table takes as archives, whatever their case.
#include <gtest/gtest.h>

#include "scan/archive_members.h"

namespace {

#ifdef VORN_HAVE_LIBARCHIVE
constexpr bool SEVEN_ZIP = true;
#else
constexpr bool SEVEN_ZIP = false;
#endif

// Only a build with VORN_HAVE_LIBARCHIVE takes the 7z names, and of a split set just the first
// volume: "a.7Z.001" but neither "a.7z.002" nor "a.7z.0010". A bare ".zip" is taken, a bare
// ".7z.001" is not.
TEST(ArchiveFormats, NamesTheTableTakes) {
    struct Case {
        const char* name;
        bool archive;
    };
    const Case cases[] = {
        {"a.zip", true},       {"A.ZIP", true},        {".zip", true},      {"a.rar", true},
        {"a.Rar", true},       {"a.tar.gz", true},     {"a.gz", true},      {"a.rom", false},
        {"a.zip.rom", false},  {"azip", false},        {"a.7z", SEVEN_ZIP}, {"a.7Z.001", SEVEN_ZIP},
        {".7z.001", false},    {"a.7z.002", false},    {"a.001", false},    {"a.7z.0010", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isArchiveName(c.name), c.archive) << c.name;
}

}  // namespace
