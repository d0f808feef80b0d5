// The name operations scanning and renaming share.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "run/names.h"

// A name matches when one of the list's dotted entries equals its ending in either case, and
// ".rom" alone counts as such a name. An empty entry, as in ".rom..mx2" or the closing dot of
// ".rom.", takes any name. An empty list, or one without its leading dot, takes none.
TEST(Names, ExtensionListMatch) {
    const struct {
        const char* list;
        const char* name;
        bool match;
    } cases[] = {
        {".rom.mx2", "x.rom", true},     {".rom.mx2", "x.ROM", true},      {".rom.mx2", "Game.Rom", true},
        {".rom.mx2", "x.mx2", true},     {".rom.mx2", "x.rom.bak", false}, {".rom.mx2", "xrom", false},
        {".rom.mx2", "rom", false},      {".rom.mx2", ".rom", true},       {".rom..mx2", "anything", true},
        {".rom.", "anything", true},     {".1.078", "x.1", true},          {".1.078", "x.078", true},
        {".1.078", "x.11", false},       {".1.078", "x.2", false},         {".zip", "Game.ZIP", true},
        {".gz", "Game.tar.gz", true},    {".rom", "", false},              {"", "x.rom", false},
        {"rom", "x.rom", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matchExtensionList(c.list, c.name), c.match) << c.list << " " << c.name;
}

// A leading dot starts no extension here, so ".hidden" gives "", whereas the list match above
// takes ".rom" as a match.
TEST(Names, FileExtension) {
    const struct {
        const char* name;
        const char* ext;
    } cases[] = {
        {"game.rom", ".rom"}, {"a.b.rom", ".rom"}, {"noext", ""}, {".hidden", ""}, {".hidden.rom", ".rom"},
        {"ends.", "."},       {"", ""},
    };
    for (const auto& c : cases) {
        const char* ext = fileExtension(c.name);
        EXPECT_STREQ(ext, c.ext) << c.name;
        // Both strings must end at the same address, so the result is a tail of the name itself.
        // For "noext" that is a pointer to the name's own terminator, not to some other empty
        // string.
        EXPECT_EQ(ext + std::strlen(ext), c.name + std::strlen(c.name)) << "points into the name";
    }
}

TEST(Names, ProgramNames) {
    const struct {
        const char* name;
        bool program;
    } cases[] = {{"emu.exe", true}, {"EMU.EXE", true}, {"dir/Emu.Exe", true}, {"emu.exe.txt", false}, {"exe", false},
                 {".exe", true},    {"emu.ex", false}};
    for (const auto& c : cases) EXPECT_EQ(isProgramName(c.name), c.program) << c.name;
}

// Bytes 0x01 to 0x1f and 0x7f become escapes, the short form for newline, tab and return and two
// hex digits for the rest. Backslashes and UTF-8 bytes pass unchanged, so the shown text cannot be
// turned back into the name.
TEST(Names, ControlBytesAreShownAsEscapes) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"Aleste (1988) (Compile) (J).rom", "Aleste (1988) (Compile) (J).rom"},
        {"back\\slash and \"quote\".rom", "back\\slash and \"quote\".rom"},
        {"caf\xc3\xa9.rom", "caf\xc3\xa9.rom"},
        {"line\nbreak.rom", "line\\nbreak.rom"},
        {"tab\there\r.rom", "tab\\there\\r.rom"},
        {"\x1b]0;title\x07\x1b[2J.rom", "\\x1b]0;title\\x07\\x1b[2J.rom"},
        {"del\x7f.rom", "del\\x7f.rom"},
        {"\x01\x1f ~", "\\x01\\x1f ~"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(printableName(c.name.c_str()), c.shown) << c.shown;
}
