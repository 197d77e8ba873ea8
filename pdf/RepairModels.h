#pragma once
// What the viewers' repair readers find when they rebuild a document's table by
// scanning its bytes. The cross-check (rawPdf::checkEntries) holds every object in use
// to each model, on the input and on the prepared copy.

#include <cstdint>
#include <functional>
#include <unordered_map>

namespace Tarvik::qseal::repair {

// Per object number the definition a model keeps: where its "n g obj" begins.
struct Definition {
    int64_t at = -1;
    int64_t generation = 0;
};

struct Scan {
    std::unordered_map<int64_t, Definition> defs;
    int64_t highest = -1;    // the highest number defined, whatever its size
    bool damaged = false;    // a string or stream in an object runs to the end
    int64_t damagedAt = -1;  // where that string or stream begins
};

// How a token scan finds where a stream's data ends.
enum class StreamEnd {
    Length,  // by its /Length (a reference resolved), else before the next "endstream"
    Search,  // before the next "endstream", whatever /Length says
};

// The integer an indirect /Length names, when the reader can tell.
using LengthOf = std::function<bool(int64_t number, int64_t& length)>;
// Called with how far a scan has come (a mapped document gives pages back behind it).
using Progress = std::function<void(const char* upTo)>;

// Token by token, between objects only headers counting; the last definition in file
// order wins.
Scan tokenScan(const char* begin, const char* end, StreamEnd mode, const LengthOf& lengthOf, const Progress& progress);

// Line by line, as a reader that cuts lines at CR, LF and every 255 bytes and takes
// each line that starts with "n g obj" for a definition, also inside strings and stream
// data; a later definition wins unless its generation is lower.
Scan lineScan(const char* begin, const char* end, const Progress& progress);

} // namespace Tarvik::qseal::repair
