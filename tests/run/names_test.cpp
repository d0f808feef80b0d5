#include <gtest/gtest.h>

#include <string>

#include "run/names.h"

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
