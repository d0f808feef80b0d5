/*
 * Feeds lists of words to parseOptions and checks its return value, the options it leaves in the
 * run and the text it prints. parse() makes a fresh Run for each call, so no case sees the options
 * of another, and state() flattens those options into one string that a table row can spell out.
 * The table holds the bulk of the words; the tests after it look at messages, at the cut of a long
 * section word and at modeCount.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "run/run.h"
#include "support/test_support.h"

using testing_support::CapturedConsole;

namespace {

// Owns the Run, so a test can still look at the options after parse() has returned.
struct Parsed {
    int result;
    std::unique_ptr<::Run> run;
    std::string out;
};

// The words start with the first option, with no program name before it. An empty list is passed
// as a count of 0.
Parsed parse(std::vector<const char*> words) {
    Parsed p{0, std::make_unique<::Run>(), ""};
    // Must exist before parseOptions runs, or the messages would not be caught; its text is copied
    // out before it is destroyed on return.
    CapturedConsole console(*p.run);
    // A known starting tag lets state() leave the tag out unless a config word replaced it.
    std::strcpy(p.run->opt.sectionTag, "[MSX2]");
    p.result = parseOptions(*p.run, static_cast<int>(words.size()), words.data());
    p.out = console.out();
    return p;
}

// The options as one text, so that a whole state is compared at once.
std::string state(const RunOptions& o) {
    // 0 adds nothing, 1 adds the bare name and other values add name=value, so a messExport of 2
    // reads "mess=2". The order is that of the calls below, not of the words parsed.
    std::string s;
    auto add = [&](const char* n, int v) {
        if (v) s += std::string(n) + (v == 1 ? "" : "=" + std::to_string(v)) + " ";
    };
    add("rename", o.renameMode);
    add("move", o.moveMode);
    add("dump", o.dumpMode);
    add("inplace", o.inPlace);
    add("dirs", o.dirsMode);
    add("list", o.listMode);
    add("listRecurse", o.listRecurse);
    add("scan", o.scanMode);
    add("scanNew", o.scanNewOnly);
    add("scanRecurse", o.scanRecurse);
    add("deep", o.deepScan);
    add("audit", o.auditMode);
    add("a1", o.audit1);
    add("a2", o.audit2);
    add("a3", o.audit3);
    add("a4", o.audit4);
    add("a5", o.audit5);
    add("quiet", o.quiet);
    add("nodb", o.noDb);
    add("sep", o.separatorOn);
    if (o.separatorChar != ' ') s += std::string("char=") + o.separatorChar + " ";
    add("nospace", o.removeSpaces);
    add("f63", o.force63);
    add("xbox", o.forceXbox);
    add("changes", o.changesLog);
    // Inverted, because logUnchanged is on until a word such as changesnew turns it off; an
    // untouched state must come out as "".
    if (!o.logUnchanged) s += "onlyChanged ";
    add("reversed", o.changesReversed);
    add("mess", o.messExport);
    add("keep", o.messKeepNames);
    add("old", o.oldFormat);
    add("logmsgs", o.logMessages);
    add("version", o.versionOnly);
    add("help", o.helpAsked);
    if (std::string(o.sectionTag) != "[MSX2]") s += std::string("tag=") + o.sectionTag + " ";
    // Drops the trailing space; the check is needed because pop_back on an empty string is
    // undefined.
    if (!s.empty()) s.pop_back();
    return s;
}

}  // namespace

TEST(Options, WordsSetTheirMembers) {
    // A result of 0 does not mean untouched options: "renamed" fails yet leaves rename set, and in
    // "rename bogus list" the first word stays while list is never reached. Later words can undo
    // earlier ones, as force63 then forcexbox leaves xbox alone. config takes the next word as its
    // tag even if that is an option, so "config rename" gives [rename] and no rename mode.
    const struct {
        std::vector<const char*> words;
        int result;
        const char* expected;
    } cases[] = {
        {{}, 1, ""},
        {{"rename"}, 1, "rename"},
        {{"RENAME"}, 1, "rename"},
        {{"ren"}, 1, "rename"},
        {{"renamed"}, 0, "rename"},
        {{"move"}, 1, "rename move"},
        {{"moveit"}, 1, "move dump scan scanRecurse"},
        {{"list"}, 1, "list"},
        {{"listd"}, 1, "list listRecurse"},
        {{"lists"}, 0, "list"},
        {{"scan"}, 1, "scan"},
        {{"scand"}, 1, "scan scanRecurse"},
        {{"scannew"}, 1, "scan scanNew"},
        {{"scannewd"}, 1, "scan scanNew scanRecurse"},
        {{"q"}, 1, "quiet"},
        {{"quiet"}, 1, "quiet"},
        {{"sepn"}, 1, "scan sep char=n"},
        {{"sep_"}, 1, "sep char=_"},
        {{"nosep"}, 1, "sep nospace"},
        {{"sep_", "nosep"}, 1, "sep char=_ nospace mess=2"},
        {{"audit"}, 1, "audit a1"},
        {{"audit3"}, 1, "audit a3"},
        {{"audit9"}, 1, "audit"},
        {{"audit+"}, 1, "audit"},
        {{"audit5", "audit1"}, 1, "audit a1 a5"},
        {{"force63", "forcexbox"}, 1, "xbox"},
        {{"forcexbox", "force63"}, 1, "f63"},
        {{"changes"}, 1, "changes"},
        {{"changes-"}, 1, "changes reversed"},
        {{"changesnew"}, 1, "changes onlyChanged"},
        {{"changesnew-"}, 1, "changes onlyChanged reversed"},
        {{"dirs", "inplace"}, 1, "rename inplace dirs mess=2"},
        {{"move", "inplace"}, 1, "rename move inplace mess=2"},
        {{"moveit", "inplace"}, 1, "rename move dump inplace scan scanRecurse mess=2"},
        {{"rename", "inplace"}, 1, "rename inplace"},
        {{"deep"}, 1, "deep"},
        {{"dirs"}, 1, "dirs"},
        {{"nodb"}, 1, "nodb"},
        {{"oldformat"}, 1, "old"},
        {{"logmsgs"}, 1, "logmsgs"},
        {{"version"}, 1, "version"},
        {{"messcrcs"}, 0, ""},
        {{"messcrcsxs"}, 0, ""},
        {{"mamecrcfile"}, 1, "mess keep"},
        {{"inplace"}, 1, "rename inplace"},
        {{"config", "Other"}, 1, "tag=[Other]"},
        {{"config", "rename"}, 1, "tag=[rename]"},
        {{"config"}, 0, ""},
        {{"config", ""}, 0, ""},
        {{""}, 0, ""},
        {{"bogus", "rename"}, 0, ""},
        {{"rename", "bogus", "list"}, 0, "rename"},
        {{"--help"}, 0, "help"},
        {{"-h"}, 0, "help"},
        {{"--HELP"}, 0, "help"},
        {{"rename", "-h", "list"}, 0, "rename help"},
        {{"-help"}, 0, ""},
        {{"--h"}, 0, ""},
        {{"--version"}, 1, "version"},
        {{"--Version", "scan"}, 1, "scan version"},
        {{"--versions"}, 0, ""},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.words);
        std::string label;
        // The quotes keep an empty word visible in a failure message.
        for (const char* w : c.words) label += std::string("'") + w + "' ";
        EXPECT_EQ(p.result, c.result) << label;
        EXPECT_EQ(state(p.run->opt), c.expected) << label;
    }
}

// The table's messcrcs and messcrcsxs fail, while this word passes and sets messExport to 1
// without messKeepNames.
TEST(Options, NineLetterMessWordWithNinthS) {
    Parsed p = parse({"messcrcss"});
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(state(p.run->opt), "mess");
}

TEST(Options, UnknownWordIsReported) {
    Parsed p = parse({"rename", "renamed", "list"});
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.out, "\n\nOption 'renamed' is unknown\n\n");
}

// The unknown word after --help goes unreported, which shows that parsing stopped there. -hh is
// not a help word and gets the usual message.
TEST(Options, HelpWordsStopParsingWithoutAMessage) {
    Parsed p = parse({"--help", "bogus"});
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.out, "");
    p = parse({"-hh"});
    EXPECT_EQ(p.out, "\n\nOption '-hh' is unknown\n\n");
}

// Two texts come out: the convert line with its own newline, then the usual message, which starts
// with two more.
TEST(Options, SevenLetterCWithSeventhTCountsNothing) {
    Parsed p = parse({"convert"});
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.out, "Cannot convert this system to other formats\n\n\nOption 'convert' is unknown\n\n");
}

// The 200 letters are cut to 125 without an error; with both brackets that makes 127 characters,
// or 128 bytes with the terminating null.
TEST(Options, SectionWordIsCutToFitItsBrackets) {
    const std::string longWord(200, 'x');
    Parsed p = parse({"config", longWord.c_str()});
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(std::string(p.run->opt.sectionTag), "[" + std::string(125, 'x') + "]");
}

// Not a plain count of the members set: moveit sets move, dump and scan together yet counts 1, and
// move counts 1 although it sets rename too. The temporary Parsed lives to the end of the full
// expression, so modeCount reads a live Run.
TEST(Options, ModeCountAddsTheModeMembers) {
    EXPECT_EQ(modeCount(*parse({"move", "rename"}).run), 1);
    EXPECT_EQ(modeCount(*parse({"scan", "list"}).run), 2);
    EXPECT_EQ(modeCount(*parse({"moveit"}).run), 1);
    EXPECT_EQ(modeCount(*parse({"q"}).run), 0);
    EXPECT_EQ(modeCount(*parse({"list", "move"}).run), 2);
}
