#include <expat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "dat/dat_source.h"

namespace {

constexpr size_t CHUNK = 64 * 1024;
// The longest stretch of input without an event from the parser: far above
// any tag of a real DAT, it keeps what expat buffers for one tag bounded.
constexpr XML_Index TOKEN_MAX = 1 << 20;
// Deeper than any DAT nests; expat would keep every open element.
constexpr int DEPTH_MAX = 64;

enum class Format { Unknown, Logiqx, SoftwareList };
// Where text is being gathered.
enum class Gather { None, HeaderName, Description };

struct XmlState {
    XML_Parser parser = nullptr;
    DatBuilder& out;
    Format format = Format::Unknown;
    bool notDat = false;
    bool tooDeep = false;
    unsigned long deepLine = 0, deepColumn = 0;  // where the element too deep starts
    int depth = 0;         // of the element being read, root = 1
    int gameDepth = 0;     // of the open game or software, 0 when none
    int romAreaDepth = 0;  // of the open <dataarea name="rom">, 0 when none
    bool inHeader = false;
    Gather gather = Gather::None;
    int gatherDepth = 0;  // of the element whose text is gathered
    std::string text;
    DatGame game;
    std::string softwareName;
    XML_Index lastEvent = 0;
    explicit XmlState(DatBuilder& b) : out(b) {}
};

void sawEvent(XmlState& s) { s.lastEvent = XML_GetCurrentByteIndex(s.parser); }

const char* attribute(const XML_Char** atts, const char* name) {
    for (; atts[0]; atts += 2)
        if (std::strcmp(atts[0], name) == 0) return atts[1];
    return nullptr;
}

void keep(std::string& to, std::string_view piece) {
    if (to.size() < DAT_TEXT_MAX) to.append(piece.substr(0, DAT_TEXT_MAX - to.size()));
}

DatRom romOf(const XML_Char** atts, bool isDisk) {
    DatRom r;
    r.isDisk = isDisk;
    if (const char* v = attribute(atts, "name")) keep(r.name, v);
    if (const char* v = attribute(atts, "size")) r.hasSize = parseSize(v, r.size);
    if (const char* v = attribute(atts, "crc")) r.hasCrc = parseHexValue(v, r.crc);
    if (const char* v = attribute(atts, "sha1")) r.hasSha1 = parseDigest(v, r.sha1.data(), r.sha1.size());
    if (const char* v = attribute(atts, "md5")) r.hasMd5 = parseDigest(v, r.md5.data(), r.md5.size());
    if (const char* v = attribute(atts, "status")) r.noDump = std::strcmp(v, "nodump") == 0;
    return r;
}

// A software list's ROM without a name is a piece of the ROM before it:
// "continue" goes on with the same file (whose size grows), every other
// load flag places data already counted ("reload") or none ("fill").
void addPiece(XmlState& s, const XML_Char** atts) {
    if (std::strcmp(attribute(atts, "loadflag"), "continue") != 0 || s.game.roms.empty()) return;
    DatRom& before = s.game.roms.back();
    uint64_t size = 0;
    const char* v = attribute(atts, "size");
    if (!v || !parseSize(v, size)) before.hasSize = false;
    // Sizes parse below 2^60: the sum saturates far above any image.
    before.size = std::min<uint64_t>(before.size + size, uint64_t{1} << 62);
}

void startRoot(XmlState& s, const char* el, const XML_Char** atts) {
    if (std::strcmp(el, "datafile") == 0) {
        s.format = Format::Logiqx;
    } else if (std::strcmp(el, "softwarelist") == 0) {
        s.format = Format::SoftwareList;
        const char* name = attribute(atts, "name");
        if (!name) name = attribute(atts, "description");
        if (name) s.out.setHeaderName(name);
    } else {
        s.notDat = true;
        XML_StopParser(s.parser, XML_FALSE);
    }
}

void startGame(XmlState& s, const XML_Char** atts) {
    s.gameDepth = s.depth;
    s.game = DatGame();
    s.softwareName.clear();
    const char* name = attribute(atts, "name");
    if (name) keep(s.format == Format::Logiqx ? s.game.name : s.softwareName, name);
}

void startGather(XmlState& s, Gather what) {
    s.gather = what;
    s.gatherDepth = s.depth;
    s.text.clear();
}

void XMLCALL onStart(void* data, const XML_Char* el, const XML_Char** atts) {
    auto& s = *static_cast<XmlState*>(data);
    sawEvent(s);
    if (++s.depth > DEPTH_MAX) {
        s.tooDeep = true;
        s.deepLine = XML_GetCurrentLineNumber(s.parser);
        s.deepColumn = XML_GetCurrentColumnNumber(s.parser) + 1;
        XML_StopParser(s.parser, XML_FALSE);
        return;
    }
    if (s.depth == 1) return startRoot(s, el, atts);
    const bool logiqx = s.format == Format::Logiqx;
    if (s.depth == 2 && !s.gameDepth) {
        if (logiqx && std::strcmp(el, "header") == 0) s.inHeader = true;
        if ((logiqx && (!std::strcmp(el, "game") || !std::strcmp(el, "machine"))) ||
            (!logiqx && !std::strcmp(el, "software")))
            startGame(s, atts);
        return;
    }
    if (s.inHeader && s.depth == 3 && !std::strcmp(el, "name")) startGather(s, Gather::HeaderName);
    if (!s.gameDepth) return;
    if (!logiqx && s.depth == s.gameDepth + 1 && !std::strcmp(el, "description")) startGather(s, Gather::Description);
    if (!logiqx && !std::strcmp(el, "dataarea")) {
        const char* area = attribute(atts, "name");
        if (area && !std::strcmp(area, "rom")) s.romAreaDepth = s.depth;
        return;
    }
    const bool rom = !std::strcmp(el, "rom"), disk = !std::strcmp(el, "disk");
    // A software's image is its cartridge ROM: the ROMs of its data areas
    // named "rom". Floppy images and extra chips have areas of their own.
    if (!logiqx && (!rom || !s.romAreaDepth)) return;
    if (rom && !attribute(atts, "name") && attribute(atts, "loadflag")) return addPiece(s, atts);
    if (rom || disk) s.game.roms.push_back(romOf(atts, disk));
}

void XMLCALL onEnd(void* data, const XML_Char*) {
    auto& s = *static_cast<XmlState*>(data);
    sawEvent(s);
    if (s.gather != Gather::None && s.depth == s.gatherDepth) {
        if (s.gather == Gather::HeaderName) s.out.setHeaderName(s.text);
        if (s.gather == Gather::Description) s.game.name = s.text;
        s.gather = Gather::None;
    }
    if (s.depth == 2) s.inHeader = false;
    if (s.depth == s.romAreaDepth) s.romAreaDepth = 0;
    if (s.gameDepth && s.depth == s.gameDepth) {
        if (s.format == Format::SoftwareList && s.game.name.empty()) s.game.name = s.softwareName;
        s.out.addGame(s.game);
        s.gameDepth = 0;
    }
    --s.depth;
}

void XMLCALL onText(void* data, const XML_Char* text, int len) {
    auto& s = *static_cast<XmlState*>(data);
    sawEvent(s);
    if (s.gather != Gather::None) keep(s.text, std::string_view(text, static_cast<size_t>(len)));
}

void XMLCALL onOther(void* data, const XML_Char*, int) { sawEvent(*static_cast<XmlState*>(data)); }

struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

DatReadOutcome malformed(const XmlState& s, const char* reason) {
    DatReadOutcome o;
    o.kind = DatReadOutcome::Malformed;
    o.line = XML_GetCurrentLineNumber(s.parser);
    o.column = XML_GetCurrentColumnNumber(s.parser) + 1;
    o.reason = reason;
    return o;
}

}  // namespace

DatReadOutcome readXmlDat(DatSource& in, DatBuilder& out) {
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) return DatReadOutcome::of(DatReadOutcome::Stopped);
    XmlState s(out);
    s.parser = parser.get();
    XML_SetUserData(s.parser, &s);
    XML_SetElementHandler(s.parser, onStart, onEnd);
    XML_SetCharacterDataHandler(s.parser, onText);
    XML_SetDefaultHandlerExpand(s.parser, onOther);
    XML_Index fed = 0;
    for (;;) {
        void* buf = XML_GetBuffer(s.parser, CHUNK);
        if (!buf) return DatReadOutcome::of(DatReadOutcome::Stopped);
        const long n = in.read(static_cast<char*>(buf), CHUNK);
        if (n < 0) return DatReadOutcome::of(DatReadOutcome::Stopped);
        fed += n;
        if (XML_ParseBuffer(s.parser, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
            if (s.notDat) return DatReadOutcome::of(DatReadOutcome::NotDat);
            if (s.tooDeep) return {DatReadOutcome::Malformed, s.deepLine, s.deepColumn, "elements nested too deep"};
            return malformed(s, XML_ErrorString(XML_GetErrorCode(s.parser)));
        }
        if (fed - s.lastEvent > TOKEN_MAX) return malformed(s, "a tag longer than 1 MiB");
        if (n == 0) return {};
    }
}
