#include "pdf/RawPdf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include <zlib.h>

#include "pdf/PdfStatus.h"
#include "pdf/PdfSyntax.h"
#include "pdf/Scan.h"
#include "support/Log.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Tarvik::qseal {

using namespace scan;

// ---------------------------------------------------------------- pdfObject

pdfObject::pdfObject(int32_t capacity) : cap(capacity < 0 ? 0 : capacity) {
    buf.reset(new char[static_cast<size_t>(cap) + 1]());
}

int32_t pdfObject::append(const char* bytes, int32_t n) {
    if (n < 0 || cap - len < n) return -1;
    std::memcpy(buf.get() + len, bytes, static_cast<size_t>(n));
    len += n;
    std::memset(buf.get() + len, 0, static_cast<size_t>(cap - len) + 1);
    return n;
}

char* pdfObject::find(const char* text, const char* from) const {
    const char* start = (from && from > buf.get() && from < buf.get() + len) ? from : buf.get();
    size_t n = std::strlen(text);
    // A keyword that ends exactly at the end of a full buffer is not found.
    int32_t limit = std::min(len, cap - 1);
    if (limit < 0) return nullptr;
    return const_cast<char*>(scan::find(start, buf.get() + limit, text, n));
}

void pdfObject::insertSigFlags(char* at) {
    static const char flags[] = "/SigFlags 3";
    size_t pos = static_cast<size_t>(at - buf.get());
    if (at < buf.get() || pos > static_cast<size_t>(len)) return;
    std::unique_ptr<char[]> n(new char[static_cast<size_t>(len) + 12 + 1]());
    std::memcpy(n.get(), buf.get(), pos);
    std::memcpy(n.get() + pos, flags, 11);
    std::memcpy(n.get() + pos + 11, buf.get() + pos, static_cast<size_t>(len) - pos);
    buf = std::move(n);
    cap = len + 12;
    len += 11;
}

// ---------------------------------------------------------------- rawPdf

namespace {

void reserveFast(std::vector<unsigned char>& v, size_t want) {
    v.reserve(want);
#if defined(__linux__)
    // Large buffers fault in far faster as huge pages.
    if (want >= (size_t(8) << 20)) {
        uintptr_t b = (reinterpret_cast<uintptr_t>(v.data()) + 4095) & ~uintptr_t(4095);
        uintptr_t e = (reinterpret_cast<uintptr_t>(v.data()) + want) & ~uintptr_t(4095);
        if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
    }
#endif
}

} // namespace

rawPdf::rawPdf(const std::string& name, std::vector<unsigned char>&& in, size_t reserve)
    : docName(name), sz(static_cast<int32_t>(in.size())) {
    size_t want = in.size() + 1 + reserve;
    if (in.capacity() >= want) {
        bytes = std::move(in);
    } else {
        reserveFast(bytes, want);
        bytes.insert(bytes.end(), in.begin(), in.end());
        std::vector<unsigned char>().swap(in);
    }
    bytes.push_back(0);
    base = reinterpret_cast<const char*>(bytes.data());
}

rawPdf::rawPdf(const std::string& name, const unsigned char* p, size_t n, size_t reserve)
    : docName(name), sz(static_cast<int32_t>(n)) {
    reserveFast(bytes, n + 1 + reserve);
    bytes.insert(bytes.end(), p, p + n);
    bytes.push_back(0);
    base = reinterpret_cast<const char*>(bytes.data());
}

std::unique_ptr<rawPdf> rawPdf::borrow(const std::string& name, const unsigned char* p, size_t n) {
    std::unique_ptr<rawPdf> r(new rawPdf());
    r->docName = name;
    r->sz = n > static_cast<size_t>(INT32_MAX) ? 0 : static_cast<int32_t>(n);
    r->base = reinterpret_cast<const char*>(p);
    r->borrowed = true;
    return r;
}

std::vector<unsigned char> rawPdf::releaseData() {
    std::vector<unsigned char> out = std::move(bytes);
    bytes.clear();
    if (!out.empty()) out.pop_back();
    table.clear();
    sz = 0;
    base = nullptr;
    borrowed = false;
    return out;
}

int32_t rawPdf::generationOf(int32_t number) const {
    if (number < 0 || static_cast<size_t>(number) >= table.size()) return -1;
    const xrefEntry& e = table[static_cast<size_t>(number)];
    return e.type == 'n' ? e.generation : e.type == 'c' ? 0 : -1;
}

// ---------------------------------------------------------------- streams

namespace {

// More inflated bytes than this are never produced for one stream.
constexpr size_t kMaxInflated = size_t(256) << 20;
constexpr size_t kAll = SIZE_MAX;

// Inflates until need bytes exist or the data ends.
int32_t inflateData(const unsigned char* in, size_t n, size_t need, std::string& out) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return PDFSTREAM_ERROR;
    out.clear();
    const size_t limit = std::min(need, kMaxInflated);
    out.resize(std::min<size_t>(limit == 0 ? 1 : limit, std::max<size_t>(n * 4, 4096)));
    zs.next_in = const_cast<Bytef*>(in);
    size_t inLeft = n;
    int rc = Z_OK;
    for (;;) {
        if (zs.avail_in == 0 && inLeft > 0) {
            uInt chunk = static_cast<uInt>(std::min<size_t>(inLeft, 1u << 30));
            zs.avail_in = chunk;
            inLeft -= chunk;
        }
        size_t room = out.size() - zs.total_out;
        zs.next_out = reinterpret_cast<Bytef*>(&out[zs.total_out]);
        zs.avail_out = static_cast<uInt>(std::min<size_t>(room, 1u << 30));
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) break;
        if (zs.total_out >= need) break;  // enough for the reader
        if (rc == Z_OK || (rc == Z_BUF_ERROR && zs.avail_out == 0)) {
            if (zs.avail_out == 0) {
                if (out.size() >= limit) {
                    inflateEnd(&zs);
                    out.clear();
                    return PDFSTREAM_ERROR;  // more than any object needs
                }
                out.resize(std::min(limit, out.size() * 2));
            } else if (zs.avail_in == 0 && inLeft == 0) {
                break;  // data ended without an end marker
            }
            continue;
        }
        inflateEnd(&zs);
        out.clear();
        return PDFSTREAM_ERROR;
    }
    const bool complete = rc == Z_STREAM_END || zs.total_out >= need;
    out.resize(zs.total_out);
    inflateEnd(&zs);
    if (!complete) {
        out.clear();
        return PDFSTREAM_ERROR;
    }
    return 0;
}

int64_t intValue(const syntax::Value& dict, const char* key, int64_t fallback) {
    syntax::Value v;
    if (!syntax::lookup(dict, key, v)) return fallback;
    return v.kind == syntax::Kind::Integer ? v.number : INT64_MIN;
}

unsigned char paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<unsigned char>(a);
    if (pb <= pc) return static_cast<unsigned char>(b);
    return static_cast<unsigned char>(c);
}

struct Predictor {
    int64_t predictor = 1, colors = 1, bits = 8, columns = 1;
    size_t rowBytes() const { return static_cast<size_t>((colors * bits * columns + 7) / 8); }
    size_t pixelBytes() const { return static_cast<size_t>(std::max<int64_t>(1, colors * bits / 8)); }
};

int32_t readPredictor(const syntax::Value& parms, Predictor& p) {
    if (parms.kind != syntax::Kind::Dict) return 0;
    p.predictor = intValue(parms, "Predictor", 1);
    p.colors = intValue(parms, "Colors", 1);
    p.bits = intValue(parms, "BitsPerComponent", 8);
    p.columns = intValue(parms, "Columns", 1);
    if (p.predictor == INT64_MIN || p.colors < 1 || p.colors > 32 || p.columns < 1 || p.columns > (1 << 24) ||
        (p.bits != 1 && p.bits != 2 && p.bits != 4 && p.bits != 8 && p.bits != 16))
        return PDFSTREAM_ERROR;
    if (p.predictor <= 1) return 0;
    if (p.predictor < 10) return PDFSTREAM_ERROR;  // TIFF and unknown predictors
    if (p.predictor > 15) return PDFPREDICTOR_ERROR;
    return 0;
}

// PNG rows: each begins with its filter type (None, Sub, Up, Average, Paeth).
int32_t undoPng(const Predictor& pr, std::string& data) {
    const size_t cols = pr.rowBytes(), bpp = pr.pixelBytes();
    const size_t rows = data.size() / (cols + 1);
    std::string out(rows * cols, '\0');
    for (size_t r = 0; r < rows; ++r) {
        const unsigned char* src = reinterpret_cast<const unsigned char*>(data.data()) + r * (cols + 1);
        unsigned char* dst = reinterpret_cast<unsigned char*>(&out[r * cols]);
        const unsigned char* up = r ? dst - cols : nullptr;
        const unsigned char type = src[0];
        ++src;
        for (size_t i = 0; i < cols; ++i) {
            const int a = i >= bpp ? dst[i - bpp] : 0;
            const int b = up ? up[i] : 0;
            const int c = (up && i >= bpp) ? up[i - bpp] : 0;
            int v = src[i];
            switch (type) {
            case 0: break;
            case 1: v += a; break;
            case 2: v += b; break;
            case 3: v += (a + b) / 2; break;
            case 4: v += paeth(a, b, c); break;
            default: return PDFPREDICTOR_ERROR;
            }
            dst[i] = static_cast<unsigned char>(v);
        }
    }
    data.swap(out);
    return 0;
}

// The data of a stream whose dictionary is dict: need is how many decoded bytes the reader uses.
int32_t decodeData(const syntax::Value& dict, const char* d, size_t len, size_t need, std::string& out) {
    out.clear();
    syntax::Value filter, parms;
    bool flate = false;
    if (syntax::lookup(dict, "Filter", filter)) {
        std::vector<syntax::Value> list;
        if (filter.kind == syntax::Kind::Array) {
            if (!syntax::elements(filter, list) || list.size() > 1) return PDFSTREAM_ERROR;
        } else {
            list.push_back(filter);
        }
        if (!list.empty()) {
            if (!syntax::nameIs(list[0], "FlateDecode")) return PDFSTREAM_ERROR;
            flate = true;
        }
    }
    if (syntax::lookup(dict, "DecodeParms", parms) && parms.kind == syntax::Kind::Array) {
        std::vector<syntax::Value> list;
        if (!syntax::elements(parms, list) || list.size() > 1) return PDFSTREAM_ERROR;
        parms = list.empty() ? syntax::Value() : list[0];
    }
    Predictor pr;
    if (flate) {
        int32_t st = readPredictor(parms, pr);
        if (st != 0) return st;
    }
    const bool png = flate && pr.predictor >= 10;
    size_t rawNeed = need;
    if (png && need != kAll) {
        const size_t rows = need / pr.rowBytes() + 1;
        rawNeed = rows > kMaxInflated / (pr.rowBytes() + 1) ? kAll : rows * (pr.rowBytes() + 1);
    }
    if (!flate) {
        out.assign(d, need == kAll ? len : std::min(len, need));
        return 0;
    }
    int32_t st = inflateData(reinterpret_cast<const unsigned char*>(d), len, rawNeed, out);
    if (st != 0) return st;
    return png ? undoPng(pr, out) : 0;
}

// The /N pairs (object number, offset) in the first bytes of a decoded object stream.
bool objectStreamPairs(const std::string& decoded, int64_t first, int64_t n, std::vector<std::pair<int64_t, int64_t>>& out) {
    out.clear();
    if (first < 0 || n < 0 || static_cast<size_t>(first) > decoded.size() || n > first) return false;
    const char* p = decoded.data();
    const char* he = decoded.data() + first;
    for (int64_t i = 0; i < n; ++i) {
        syntax::Value a, b;
        if (!syntax::readValue(p, he, a) || !syntax::readValue(p, he, b) || a.kind != syntax::Kind::Integer ||
            b.kind != syntax::Kind::Integer || b.number < 0)
            return false;
        out.emplace_back(a.number, b.number);
    }
    return true;
}

} // namespace

struct rawPdf::Located {
    std::string holder;  // the decoded object stream of a compressed object
    syntax::Value value;
    const char* after = nullptr;  // the byte after the value
    const char* stream = nullptr;  // stream data
    size_t streamLength = 0;
    int32_t generation = 0;
    Located() = default;
    Located(const Located&) = delete;
    Located& operator=(const Located&) = delete;
};

namespace {

// Where the data of a stream ends: by its /Length when that is a number, else
// before "endstream". length < 0: no number known.
int32_t streamExtent(const char* data, const char* end, int64_t length, size_t& out) {
    if (length >= 0) {
        if (length > end - data) return PDFFORMAT_ERROR;
        out = static_cast<size_t>(length);
        return 0;
    }
    const char* es = scan::find(data, end, "endstream");
    if (!es) return PDFFORMAT_ERROR;
    if (es > data && es[-1] == '\n') --es;
    if (es > data && es[-1] == '\r') --es;
    out = static_cast<size_t>(es - data);
    return 0;
}

} // namespace

bool rawPdf::integerObject(int32_t number, int64_t& out) const {
    Located l;
    if (!locate(number, l, false) || l.value.kind != syntax::Kind::Integer) return false;
    out = l.value.number;
    return true;
}

bool rawPdf::locateAt(int32_t offset, Located& out, bool resolveLength, int64_t number, int64_t generation) const {
    if (offset < 0 || offset >= sz) return false;
    const char* p = data() + offset;
    int64_t num, gen;
    if (!syntax::readObjectHeader(p, end(), num, gen) || gen > INT32_MAX) return false;
    // An entry that leads to another object is damage other readers repair
    // by rebuilding the table; such an object is not used.
    if (number >= 0 && (num != number || gen != generation)) return false;
    if (!syntax::readValue(p, end(), out.value)) return false;
    out.after = p;
    out.generation = static_cast<int32_t>(gen);
    const char* d;
    if (out.value.kind == syntax::Kind::Dict && syntax::streamStart(p, end(), d)) {
        syntax::Value len;
        int64_t n = -1;
        if (syntax::lookup(out.value, "Length", len)) {
            if (len.kind == syntax::Kind::Integer) n = len.number;
            else if (len.kind == syntax::Kind::Ref && resolveLength && len.number <= INT32_MAX &&
                     !integerObject(static_cast<int32_t>(len.number), n))
                n = -1;
        }
        size_t l = 0;
        if (streamExtent(d, end(), n, l) != 0) return false;
        out.stream = d;
        out.streamLength = l;
    }
    return true;
}

bool rawPdf::locate(int32_t number, Located& out, bool resolveLength) const {
    if (number < 0 || static_cast<size_t>(number) >= table.size()) return false;
    const xrefEntry& e = table[static_cast<size_t>(number)];
    if (e.type == 'n') return locateAt(e.offset, out, resolveLength, number, e.generation);
    if (e.type == 'c') return readFromObjectStream(e, number, out);
    return false;
}

bool rawPdf::readFromObjectStream(const xrefEntry& entry, int32_t number, Located& out) const {
    const int32_t stm = entry.offset;
    if (stm < 0 || static_cast<size_t>(stm) >= table.size() || table[static_cast<size_t>(stm)].type != 'n')
        return false;
    Located s;
    if (!locate(stm, s, true) || !s.stream) return false;
    syntax::Value type;
    if (syntax::lookup(s.value, "Type", type) && !syntax::nameIs(type, "ObjStm")) return false;
    const int64_t first = intValue(s.value, "First", 0), n = intValue(s.value, "N", 0);
    if (first < 0 || n < 0 || first > int64_t(kMaxInflated)) return false;
    std::string head;
    if (decodeData(s.value, s.stream, s.streamLength, static_cast<size_t>(first), head) != 0 ||
        head.size() < static_cast<size_t>(first))
        return false;
    // The pairs (number, offset) before /First; all /N of them must be there,
    // or other readers take none of the stream's objects.
    std::vector<std::pair<int64_t, int64_t>> pairs;
    if (!objectStreamPairs(head, first, n, pairs)) return false;
    int64_t off = -1, next = -1;
    for (size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i].first == number) {
            off = pairs[i].second;
            if (i + 1 < pairs.size() && pairs[i + 1].second > off) next = pairs[i + 1].second;
            break;
        }
    if (off < 0 || off > int64_t(kMaxInflated)) return false;
    const size_t need = next > off ? static_cast<size_t>(first + next) : kAll;
    if (decodeData(s.value, s.stream, s.streamLength, need, out.holder) != 0) return false;
    if (static_cast<size_t>(first + off) > out.holder.size()) return false;
    const char* v = out.holder.data() + first + off;
    const char* ve = next > off ? out.holder.data() + std::min<size_t>(out.holder.size(), size_t(first + next))
                                : out.holder.data() + out.holder.size();
    if (!syntax::readValue(v, ve, out.value)) return false;
    out.after = v;
    out.generation = 0;
    return true;
}

bool rawPdf::readObjectValue(int32_t number, std::string& out, int32_t* generation, bool* stream) const {
    Located l;
    if (!locate(number, l, true)) return false;
    out = l.value.text();
    if (generation) *generation = l.generation;
    if (stream) *stream = l.stream != nullptr;
    return true;
}

bool rawPdf::readObjectText(int32_t number, std::string& out) const {
    Located l;
    if (!locate(number, l, true)) return false;
    if (l.stream) {
        out.assign(l.value.begin, static_cast<size_t>(l.stream + l.streamLength - l.value.begin));
        out += "\r\nendstream\r\nendobj\r\n";
        return true;
    }
    out = l.value.text();
    if (table[static_cast<size_t>(number)].type == 'c') {
        out += "\n";
        return true;
    }
    const char* q = syntax::skipWhite(l.after, end());
    if (end() - q >= 6 && std::memcmp(q, "endobj", 6) == 0) out.append(l.after, static_cast<size_t>(q - l.after));
    else out += "\n";
    out += "endobj\r\n";
    return true;
}

std::unique_ptr<pdfObject> rawPdf::getObject(int32_t number) const {
    std::string text;
    if (!readObjectText(number, text) || text.size() > INT32_MAX) return nullptr;
    auto obj = std::make_unique<pdfObject>(static_cast<int32_t>(text.size()));
    obj->append(text.data(), static_cast<int32_t>(text.size()));
    return obj;
}

int32_t rawPdf::checkEntries() const {
    for (size_t i = 0; i < table.size(); ++i) {
        const xrefEntry& e = table[i];
        if (e.type != 'n') continue;
        const char* p = data() + e.offset;
        int64_t num, gen;
        if (!syntax::readObjectHeader(p, end(), num, gen) || num != static_cast<int64_t>(i) || gen != e.generation) {
            theLog << logError << "rawPdf: the entry of object " << i << " does not lead to it" << logEnd;
            return PDFPARSE_ERROR;
        }
    }
    // Every object stream must decode whole, as other readers decode it.
    std::set<int32_t> streams;
    for (const xrefEntry& e : table)
        if (e.type == 'c') streams.insert(e.offset);
    for (int32_t stm : streams) {
        Located s;
        std::string all;
        std::vector<std::pair<int64_t, int64_t>> pairs;
        if (!locate(stm, s, true) || !s.stream || decodeData(s.value, s.stream, s.streamLength, kAll, all) != 0 ||
            !objectStreamPairs(all, intValue(s.value, "First", 0), intValue(s.value, "N", 0), pairs)) {
            theLog << logError << "rawPdf: object stream " << stm << " cannot be decoded" << logEnd;
            return PDFSTREAM_ERROR;
        }
    }
    return 0;
}

int64_t rawPdf::highestUsedNumber() const {
    syntax::RefSink refs;
    refs.highest = std::max<int64_t>({int64_t(count) - 1, highestListed, rootNum, infoNum});
    std::set<int32_t> streams;
    for (size_t i = 0; i < table.size(); ++i) {
        const xrefEntry& e = table[i];
        if (e.type == 'c') streams.insert(e.offset);
        if (e.type != 'n') continue;
        const char* p = data() + e.offset;
        int64_t num, gen;
        syntax::Value v;
        if (syntax::readObjectHeader(p, end(), num, gen)) syntax::readValue(p, end(), v, &refs);
    }
    for (int32_t stm : streams) {
        if (stm < 0 || static_cast<size_t>(stm) >= table.size() || table[static_cast<size_t>(stm)].type != 'n')
            continue;
        Located s;
        if (!locate(stm, s, true) || !s.stream) continue;
        const int64_t first = intValue(s.value, "First", 0);
        std::string all;
        if (first < 0 || decodeData(s.value, s.stream, s.streamLength, kAll, all) != 0 ||
            static_cast<size_t>(first) > all.size())
            continue;
        const char* p = all.data() + first;
        const char* e = all.data() + all.size();
        while (p < e) {
            syntax::Value v;
            if (!syntax::readValue(p, e, v, &refs)) ++p;  // damaged: look further on
        }
    }
    return refs.highest;
}

// ---------------------------------------------------------------- the chain

int32_t rawPdf::parseXref() {
    // Other readers look for the end marker within the last kilobyte or so.
    const int32_t window = 2048;
    const char* from = sz > window ? end() - window : data();
    const char* sx = nullptr;
    for (const char* f = scan::find(from, end(), "startxref"); f; f = scan::find(f + 1, end(), "startxref")) sx = f;
    if (!sx) {
        theLog << logError << "rawPdf: PDFFORMAT_ERROR" << logEnd;
        return PDFFORMAT_ERROR;
    }
    theLog << logDebug << "rawPdf: found first xref table" << logEnd;
    // Readers count offsets from a header that bytes precede; the update's
    // offsets count from the start of the file, so the two would disagree.
    const char* header = scan::find(data(), data() + std::min(sz, 1024), "%PDF-");
    if (header && header != data()) {
        theLog << logError << "rawPdf: bytes before the %PDF- header: " << (header - data()) << logEnd;
        return PDFFORMAT_ERROR;
    }
    syntax::Value v;
    const char* p = sx + 9;
    if (!syntax::readValue(p, end(), v) || v.kind != syntax::Kind::Integer || v.number > INT32_MAX) {
        theLog << logError << "rawPdf: PDFPARSE_ERROR" << logEnd;
        return PDFPARSE_ERROR;
    }
    theLog << logDebug << "rawPdf: found first xref table offset" << logEnd;
    int32_t off = static_cast<int32_t>(v.number);
    startXref = off;

    std::set<int32_t> seen;
    for (;;) {
        if (off < 0 || off >= sz) {
            theLog << logError << "rawPdf: cross-reference offset outside the data: " << off << logEnd;
            return PDFPARSE_ERROR;
        }
        if (!seen.insert(off).second) {
            theLog << logError << "rawPdf: cross-reference chain loops at: " << off << logEnd;
            return PDFPARSE_ERROR;
        }
        theLog << logDebug << "rawPdf: reading trailer at: " << off << logEnd;
        int32_t prev = 0;
        int32_t result;
        try {
            result = readSection(off, prev);
        } catch (const std::bad_alloc&) {
            result = PDFMEMORY_ERROR;
        }
        if (result != 0) return result;
        if (prev == 0) break;
        off = prev;
    }
    theLog << logDebug << "rawPdf: parsing xref table complete" << logEnd;
    return 0;
}

int32_t rawPdf::sectionFailed(int32_t off, bool trailer, int32_t st) {
    if (trailer) theLog << logError << "rawPdf: reading trailer at: " << off << " failed" << logEnd;
    else theLog << logError << "rawPdf: reading xref table at: " << off << " failed with " << st << logEnd;
    return st;
}

// One section: its trailer (or stream dictionary), then its entries. Failures
// are logged here, naming the part that failed.
int32_t rawPdf::readSection(int32_t off, int32_t& prev) {
    const char* p = data() + off;
    auto trailerFailed = [&](int32_t st) { return sectionFailed(off, true, st); };
    auto tableFailed = [&](int32_t st) { return sectionFailed(off, false, st); };
    if (end() - p < 4 || std::memcmp(p, "xref", 4) != 0) return readXrefStream(off, prev, false);

    const char* t = scan::find(p, end(), "trailer");
    syntax::Value dict;
    const char* q = t ? t + 7 : nullptr;
    if (!q || !syntax::readValue(q, end(), dict) || dict.kind != syntax::Kind::Dict)
        return trailerFailed(PDFPARSE_ERROR);
    int32_t xrefStm = 0;
    int32_t st = readTrailer(dict.begin, dict.end, false, prev, xrefStm);
    if (st < 0) return trailerFailed(st);
    theLog << logDebug << "rawPdf: reading xref table at: " << off << logEnd;
    // A hybrid file: the stream lists the objects that only live in object
    // streams; its entries in use come before those of the table it belongs to.
    if (xrefStm > 0) {
        int32_t ignored = 0;
        if (xrefStm >= sz) return tableFailed(PDFPARSE_ERROR);
        st = readXrefStream(xrefStm, ignored, true);
        if (st != 0) return st;
    }
    st = readXrefTable(p);
    return st != 0 ? tableFailed(st) : 0;
}

int32_t rawPdf::readTrailer(const char* b, const char* e, bool stream, int32_t& prev, int32_t& xrefStm) {
    const char* q = b;
    syntax::Value dict;
    if (!syntax::readValue(q, e, dict) || dict.kind != syntax::Kind::Dict) return PDFPARSE_ERROR;
    auto key = [&](const char* k, syntax::Value& v) { return syntax::lookup(dict, k, v); };
    syntax::Value v;
    prev = 0;

    if (count == -1) {
        if (!key("Size", v) || v.kind != syntax::Kind::Integer || v.number <= 0 || v.number > sz)
            return PDFPARSE_ERROR;
        count = static_cast<int32_t>(v.number);
        strmCount = count;
        try {
            table.assign(static_cast<size_t>(count), xrefEntry());
        } catch (const std::bad_alloc&) {
            return PDFMEMORY_ERROR;
        }
        if (key("Encrypt", v)) isEncrypted = true;
        if (key("Info", v) && v.kind == syntax::Kind::Ref && v.number <= INT32_MAX) {
            infoNum = static_cast<int32_t>(v.number);
            infoGen = v.generation;
        }
        if (key("ID", v)) {
            id = std::string(syntax::isDelimiter(*v.begin) ? "/ID" : "/ID ") + v.text();
            hasId = true;
        }
        newestStream = stream;
    }

    if (stream) {
        if (!key("Type", v) || !syntax::nameIs(v, "XRef")) return PDFXREFSTREAM_ERROR;
        std::vector<syntax::Value> w;
        if (!key("W", v) || !syntax::elements(v, w) || w.size() != 3) return PDFXREFSTREAM_ERROR;
        for (const syntax::Value& x : w)
            if (x.kind != syntax::Kind::Integer) return PDFXREFSTREAM_ERROR;
        // Fields wider than 4 bytes cannot hold our 32-bit offsets.
        if (w[0].number < 0 || w[0].number > 4 || w[1].number < 1 || w[1].number > 4 || w[2].number < 0 ||
            w[2].number > 4)
            return PDFXREFSTREAM_ERROR;
        if (!strmMode) {
            W0 = static_cast<int16_t>(w[0].number);
            W1 = static_cast<int16_t>(w[1].number);
            W2 = static_cast<int16_t>(w[2].number);
        }
        strmMode = true;
        if (!key("Index", v) && (!key("Size", v) || v.kind != syntax::Kind::Integer)) return PDFXREFSTREAM_ERROR;
        if (key("Length", v) && v.kind != syntax::Kind::Integer && v.kind != syntax::Kind::Ref)
            return PDFXREFSTREAM_ERROR;
    }
    if (key("Prev", v) && v.kind == syntax::Kind::Integer) {
        if (v.number < 0 || v.number > INT32_MAX) return PDFPARSE_ERROR;
        prev = static_cast<int32_t>(v.number);
    }
    if (!stream && key("XRefStm", v) && v.kind == syntax::Kind::Integer && v.number > 0 && v.number <= INT32_MAX)
        xrefStm = static_cast<int32_t>(v.number);
    if (rootNum == -1 && key("Root", v) && v.kind == syntax::Kind::Ref && v.number <= INT32_MAX) {
        rootNum = static_cast<int32_t>(v.number);
        rootGen = v.generation;
    }
    return (count != -1 && rootNum != -1) ? 0 : PDFPARSE_ERROR;
}

int32_t rawPdf::storeEntry(int64_t number, int64_t offset, int64_t generation, char type) {
    if (number < 0) return 0;
    if (number > highestListed) highestListed = number;
    if (static_cast<size_t>(number) >= table.size()) {
        // Sections may list objects beyond /Size; other readers show them, so they are kept.
        // A free entry there still hides what older sections say of that number.
        if (number > kMaxObjectNumber || number > sz) {
            if (type == 'f') return 0;
            theLog << logError << "rawPdf: object number out of range: " << number << logEnd;
            return PDFOBJNUM_ERROR;
        }
        table.resize(static_cast<size_t>(number) + 1);
    }
    xrefEntry& e = table[static_cast<size_t>(number)];
    if (e.type != 'x') return 0;
    if (type == 'n' && (offset < 0 || offset >= sz)) return PDFPARSE_ERROR;
    if ((type == 'n' || type == 'c') && (offset > INT32_MAX || generation > INT32_MAX || generation < 0))
        return PDFPARSE_ERROR;
    if (type == 'f') { offset = 0; generation = 0; }
    e.offset = static_cast<int32_t>(offset);
    e.generation = static_cast<int32_t>(generation);
    e.type = type;
    return 0;
}

int32_t rawPdf::readXrefTable(const char* p) {
    const char* x = static_cast<const char*>(std::memchr(p, 'x', static_cast<size_t>(end() - p)));
    if (!x || end() - x < 4 || std::memcmp(x, "xref", 4) != 0) return PDFFORMAT_ERROR;
    const char* q = x;
    while (q < end() && !isDigit(*q)) ++q;

    auto nextLine = [&](const char*& e) -> bool {
        while (e < end() && *e != '\r' && *e != '\n') ++e;
        if (e >= end()) return false;
        while (e < end() && !isDigit(*e) && *e != 't') ++e;
        return true;
    };

    int32_t first = -1, remaining = -1;
    bool inTable = false;
    for (;;) {
        const char* r = q;
        int32_t a = 0, b = 0;
        char c = 0;
        int k = 0;
        if (readInt(r, end(), a)) {
            k = 1;
            if (readInt(r, end(), b)) {
                k = 2;
                skipSpace(r, end());
                if (r < end()) { c = *r; k = 3; }
            }
        }
        if (c != 'n' && c != 'f' && k >= 2 && remaining < 1) {
            first = a;
            remaining = b;
            if (a == 0 && b == 0) return 0;
            if (first < 0 || remaining < 0) return PDFPARSE_ERROR;
            const char* e = q;
            if (!nextLine(e)) return PDFFORMAT_ERROR;
            if (end() - e <= 17) return PDFFORMAT_ERROR;
            if (e[17] != 'n' && e[17] != 'f') {
                if (!nextLine(e)) return PDFFORMAT_ERROR;
                if (end() - e <= 17) return PDFFORMAT_ERROR;
            }
            q = e;
            inTable = true;
        } else if (k == 3 && first >= 0 && (c == 'n' || c == 'f')) {
            int32_t st = storeEntry(first, a, b, c);
            if (st != 0) return st;
            ++first;
            --remaining;
            q = end() - q < 20 ? end() : q + 20;
        } else {
            inTable = false;
        }
        if (k <= 1 || !inTable) break;
        const char* t = q;
        int lf = 0;
        while (t < end() && *t == '\n' && lf < 4) { ++t; ++lf; }
        if (lf > 3) t = q;
        if (end() - t >= 7 && std::memcmp(t, "trailer", 7) == 0) break;
    }
    return (remaining == 0 && inTable) ? 0 : PDFPARSE_ERROR;
}

namespace {

uint32_t bigEndian(const unsigned char* p, int w) {
    uint32_t v = 0;
    for (int i = 0; i < w; ++i) v = (v << 8) | p[i];
    return v;
}

} // namespace

int32_t rawPdf::readXrefStream(int32_t off, int32_t& prev, bool hybrid) {
    auto trailerFailed = [&](int32_t st) { return sectionFailed(off, true, st); };
    auto tableFailed = [&](int32_t st) { return sectionFailed(off, false, st); };
    const char* p = data() + off;
    int64_t num, gen;
    syntax::Value dict;
    if (!syntax::readObjectHeader(p, end(), num, gen) || !syntax::readValue(p, end(), dict) ||
        dict.kind != syntax::Kind::Dict)
        return trailerFailed(count == -1 ? PDFPARSE_ERROR : PDFXREFSTREAM_ERROR);
    int32_t ignored = 0;
    int32_t st = readTrailer(dict.begin, dict.end, true, prev, ignored);
    if (st < 0) return trailerFailed(st);
    theLog << logDebug << "rawPdf: reading xref table at: " << off << logEnd;

    // Widths and subsections of this stream.
    syntax::Value v;
    std::vector<syntax::Value> w, index;
    syntax::lookup(dict, "W", v);
    syntax::elements(v, w);
    const int f0 = static_cast<int>(w[0].number), f1 = static_cast<int>(w[1].number),
              f2 = static_cast<int>(w[2].number);
    std::vector<std::pair<int64_t, int64_t>> subsections;
    if (syntax::lookup(dict, "Index", v)) {
        if (!syntax::elements(v, index) || index.size() % 2 != 0) return tableFailed(PDFINDEX_ERROR);
        for (size_t i = 0; i < index.size(); i += 2) {
            if (index[i].kind != syntax::Kind::Integer || index[i + 1].kind != syntax::Kind::Integer ||
                index[i].number < 0 || index[i + 1].number < 0)
                return tableFailed(PDFINDEX_ERROR);
            subsections.emplace_back(index[i].number, index[i + 1].number);
        }
    } else {
        syntax::lookup(dict, "Size", v);
        subsections.emplace_back(0, v.number);
    }
    const int64_t width = f0 + f1 + f2;
    int64_t rowsWanted = 0;
    for (const auto& s : subsections) {
        if (s.second > int64_t(kMaxInflated)) return tableFailed(PDFXREFDATA_ERROR);
        rowsWanted += s.second;
    }

    const char* d;
    if (!syntax::streamStart(dict.end, end(), d)) return tableFailed(PDFFORMAT_ERROR);
    int64_t length = -1;
    if (syntax::lookup(dict, "Length", v)) {
        if (v.kind == syntax::Kind::Integer) length = v.number;
        else if (v.number > INT32_MAX || !integerObject(static_cast<int32_t>(v.number), length)) length = -1;
    }
    size_t len = 0;
    st = streamExtent(d, end(), length, len);
    if (st != 0) return tableFailed(st);
    std::string dec;
    const int64_t need = rowsWanted * width;
    st = decodeData(dict, d, len, need > int64_t(kMaxInflated) ? kAll : static_cast<size_t>(need), dec);
    if (st != 0) return tableFailed(st);
    if (dec.empty()) return 0;
    if (static_cast<int64_t>(dec.size()) < need) return tableFailed(PDFXREFDATA_ERROR);

    const unsigned char* rows = reinterpret_cast<const unsigned char*>(dec.data());
    int64_t r = 0;
    for (const auto& s : subsections) {
        for (int64_t i = s.first; i < s.first + s.second; ++i, ++r) {
            const unsigned char* row = rows + r * width;
            uint32_t a = bigEndian(row, f0), b = bigEndian(row + f0, f1), c = bigEndian(row + f0 + f1, f2);
            char type = f0 == 0 ? 'n' : a == 0 ? 'f' : a == 1 ? 'n' : a == 2 ? 'c' : 'x';
            if (type == 'x' || (hybrid && type == 'f')) continue;
            st = storeEntry(i, b, c, type);
            if (st != 0) return tableFailed(st);
        }
    }
    return 0;
}

} // namespace Tarvik::qseal
