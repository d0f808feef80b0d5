// The clrmamepro text format: blocks "word ( ... )" holding pairs of a key
// and a value (a word or a quoted text) and blocks of their own:
//   clrmamepro ( name "Header name" version 1 )
//   game ( name "Title" rom ( name "t.rom" size 16384 crc 1a2b3c4d sha1 ... ) )
#include <algorithm>
#include <cstring>
#include <string_view>

#include "dat/dat_source.h"

namespace {

constexpr size_t CHUNK = 64 * 1024;
constexpr int DEPTH_MAX = 32;
constexpr const char* UNENDED = "a quoted text does not end on its line";

// Broken: a quoted text that does not end on its line.
enum class Token { Open, Close, Word, Quoted, End, Broken };

class TextReader {
public:
    explicit TextReader(DatSource& in) : in_(in) {}

    // Steps over a UTF-8 byte order mark at the start.
    void skipByteOrderMark();
    // The next token; its text (a word or quoted text) in text().
    Token next();
    const std::string& text() const { return text_; }
    bool stopped() const { return stopped_; }
    unsigned long line() const { return tokenLine_; }
    unsigned long column() const { return tokenColumn_; }
    DatReadOutcome fault(const char* reason) const {
        return {DatReadOutcome::Malformed, tokenLine_, tokenColumn_, reason};
    }

private:
    int peek() {
        if (at_ == have_ && !ended_) refill();
        return at_ < have_ ? static_cast<unsigned char>(buf_[at_]) : -1;
    }
    void refill();
    void advance();
    // Keeps the bytes up to the first for which stop() holds (never a line
    // end) and gives that byte, or -1 at the end of the input.
    template <typename Stop>
    int keepUntil(Stop stop);
    DatSource& in_;
    char buf_[CHUNK];
    long have_ = 0, at_ = 0;
    bool ended_ = false, stopped_ = false;
    unsigned long line_ = 1, column_ = 1, tokenLine_ = 1, tokenColumn_ = 1;
    std::string text_;
};

void TextReader::refill() {
    have_ = in_.read(buf_, sizeof buf_);
    at_ = 0;
    if (have_ <= 0) ended_ = true, stopped_ = have_ < 0, have_ = 0;
}

// Columns count characters: UTF-8 continuation bytes do not advance them.
void TextReader::advance() {
    const int c = peek();
    ++at_;
    if (c == '\n') ++line_, column_ = 1;
    else if ((c & 0xC0) != 0x80) ++column_;
}

void TextReader::skipByteOrderMark() {
    if (peek() != 0xEF || have_ < 3 || static_cast<unsigned char>(buf_[1]) != 0xBB ||
        static_cast<unsigned char>(buf_[2]) != 0xBF)
        return;
    at_ = 3;
}

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool endsWord(int c) { return isSpace(c) || c == '(' || c == ')' || c == '"'; }

template <typename Stop>
int TextReader::keepUntil(Stop stop) {
    for (int c; (c = peek()) >= 0;) {
        long end = at_;
        while (end < have_ && !stop(static_cast<unsigned char>(buf_[end]))) ++end;
        const size_t room = DAT_TEXT_MAX - std::min(text_.size(), DAT_TEXT_MAX);
        text_.append(buf_ + at_, std::min(room, static_cast<size_t>(end - at_)));
        for (long i = at_; i < end; ++i) column_ += (static_cast<unsigned char>(buf_[i]) & 0xC0) != 0x80;
        at_ = end;
        if (end < have_) return static_cast<unsigned char>(buf_[end]);
    }
    return -1;
}

Token TextReader::next() {
    while (isSpace(peek())) advance();
    tokenLine_ = line_, tokenColumn_ = column_;
    text_.clear();
    const int c = peek();
    if (c < 0) return Token::End;
    if (c == '(' || c == ')') {
        advance();
        return c == '(' ? Token::Open : Token::Close;
    }
    if (c == '"') {
        advance();
        if (keepUntil([](int d) { return d == '"' || d == '\n'; }) != '"') return Token::Broken;
        advance();
        return Token::Quoted;
    }
    keepUntil(endsWord);
    return Token::Word;
}

// What a block's pairs are read into.
enum class Block { Header, Game, Rom, Other };

struct TextState {
    TextReader& r;
    DatBuilder& out;
    DatGame game;
};

void takePair(TextState& s, Block block, const std::string& key, const std::string& value) {
    if (block == Block::Header && key == "name") s.out.setHeaderName(value);
    if (block == Block::Game && key == "name") s.game.name = value;
    if (block != Block::Rom) return;
    DatRom& rom = s.game.roms.back();
    if (key == "name") rom.name = value;
    else if (key == "size") rom.hasSize = parseSize(value, rom.size);
    else if (key == "crc") rom.hasCrc = parseHexValue(value, rom.crc);
    else if (key == "sha1") rom.hasSha1 = parseDigest(value, rom.sha1.data(), rom.sha1.size());
    else if (key == "md5") rom.hasMd5 = parseDigest(value, rom.md5.data(), rom.md5.size());
    else if (key == "flags" && value == "nodump") rom.noDump = true;
}

Block innerBlock(Block outer, const std::string& key, TextState& s) {
    if (outer != Block::Game || (key != "rom" && key != "disk")) return Block::Other;
    s.game.roms.emplace_back();
    s.game.roms.back().isDisk = key == "disk";
    return Block::Rom;
}

// Reads the pairs of a block whose "(" has been read, up to its ")".
DatReadOutcome readBlock(TextState& s, Block block, int depth) {
    if (depth > DEPTH_MAX) return s.r.fault("blocks nested too deep");
    for (;;) {
        Token t = s.r.next();
        if (t == Token::Close) return {};
        if (t == Token::Broken) return s.r.fault(UNENDED);
        if (t == Token::End) return s.r.fault("the file ends inside a block");
        if (t != Token::Word) return s.r.fault("a key expected");
        const std::string key = s.r.text();
        t = s.r.next();
        if (t == Token::Open) {
            DatReadOutcome o = readBlock(s, innerBlock(block, key, s), depth + 1);
            if (o.kind != DatReadOutcome::Read) return o;
        } else if (t == Token::Word || t == Token::Quoted) {
            takePair(s, block, key, s.r.text());
        } else {
            return s.r.fault(t == Token::Broken ? UNENDED : "a value expected");
        }
    }
}

// The first word of a text DAT: ASCII letters, digits, "_" and "-".
bool isBlockName(const std::string& word) {
    for (const char c : word)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return !word.empty();
}

Block topBlock(const std::string& word) {
    if (word == "clrmamepro") return Block::Header;
    if (word == "game" || word == "machine" || word == "resource") return Block::Game;
    return Block::Other;
}

}  // namespace

DatReadOutcome readTextDat(DatSource& in, DatBuilder& out) {
    TextReader r(in);
    r.skipByteOrderMark();
    TextState s{r, out, {}};
    for (bool first = true;; first = false) {
        Token t = r.next();
        if (t == Token::End) return r.stopped() ? DatReadOutcome::of(DatReadOutcome::Stopped) : DatReadOutcome{};
        if (first && (t != Token::Word || !isBlockName(r.text()))) return DatReadOutcome::of(DatReadOutcome::NotDat);
        if (t == Token::Broken) return r.fault(UNENDED);
        if (t != Token::Word) return r.fault(t == Token::Close ? "\")\" without \"(\"" : "a block name expected");
        const Block block = topBlock(r.text());
        if (r.next() != Token::Open) return first ? DatReadOutcome::of(DatReadOutcome::NotDat) : r.fault("\"(\" expected");
        s.game = DatGame();
        DatReadOutcome o = readBlock(s, block, 1);
        if (o.kind != DatReadOutcome::Read) return r.stopped() ? DatReadOutcome::of(DatReadOutcome::Stopped) : o;
        if (block == Block::Game) out.addGame(s.game);
    }
}
