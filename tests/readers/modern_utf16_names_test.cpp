// UTF-16 member names (7z names as libarchive for Windows keeps them) in
// UTF-8.
#ifdef VORN_HAVE_LIBARCHIVE
#include <gtest/gtest.h>

#include <string>

#include "readers/modern_utf16_names.h"

TEST(Utf16Names, EveryCharacterComesOutAsUtf8AndALoneSurrogateAsAReplacement) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    const Case cases[] = {
        {u"", ""},
        {u"exe/test.exe", "exe/test.exe"},
        {u"\u0442\u0435\u0441\u0442.txt", "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt"},      // тест
        {u"Y\u016Bj\u014D.rom", "Y\xC5\xAB" "j\xC5\x8D.rom"},                            // Yūjō
        {u"\u30BD\u8868\u793A", "\xE3\x82\xBD\xE8\xA1\xA8\xE7\xA4\xBA"},                 // ソ表示
        {u"\uFF47\u00E9", "\xEF\xBD\x87\xC3\xA9"},                                       // ｇé
        {u"\U0001F3AE.rom", "\xF0\x9F\x8E\xAE.rom"},                                     // a pair
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {std::u16string(1, char16_t(0xD83C)) + u"a", "\xEF\xBF\xBD" "a"},                // high alone
        {u"a" + std::u16string(1, char16_t(0xDFAE)), "a\xEF\xBF\xBD"},                   // low alone
        {std::u16string(1, char16_t(0xD83C)), "\xEF\xBF\xBD"},                           // high at the end
        {std::u16string{char16_t(0xDFAE), char16_t(0xD83C)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // the wrong way round
        {u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(utf8FromUtf16(c.in), c.out);
    }
}
#endif
