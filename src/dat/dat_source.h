// The bytes of a DAT as its readers take them: in pieces, from a file or
// from memory, with the first piece kept for a look before the reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dat/dat_catalogue.h"

class DatSource {
public:
    virtual ~DatSource() = default;
    // The next bytes into buf: their number, 0 at the end, -1 when the
    // source cannot go on (a read error, or a file beyond the limit).
    virtual long read(char* buf, size_t size) = 0;
};

// How a reader ended. line and column (from 1, columns in characters) say
// where malformed input was found.
struct DatReadOutcome {
    enum Kind { Read, NotDat, Malformed, Stopped } kind = Read;
    unsigned long line = 0, column = 0;
    std::string reason;
    static DatReadOutcome of(Kind k) {
        DatReadOutcome o;
        o.kind = k;
        return o;
    }
};

// Logiqx XML (<datafile>) and software lists (<softwarelist>), through expat.
DatReadOutcome readXmlDat(DatSource& in, DatBuilder& out);
// The clrmamepro text format.
DatReadOutcome readTextDat(DatSource& in, DatBuilder& out);

// The most text kept of one name or value; what follows is dropped (a name
// is cut far shorter anyway).
constexpr size_t DAT_TEXT_MAX = 4096;
