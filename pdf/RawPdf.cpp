#include "pdf/RawPdf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include <zlib.h>

#include "pdf/PdfStatus.h"
#include "pdf/PdfSyntax.h"
#include "support/Log.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Tarvik::qseal {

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
    return const_cast<char*>(syntax::findBytes(start, buf.get() + limit, text, n));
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

std::unique_ptr<rawPdf> rawPdf::borrow(const std::string& name, const unsigned char* p, size_t n, bool mapped) {
    std::unique_ptr<rawPdf> r(new rawPdf());
    r->docName = name;
    r->sz = n > static_cast<size_t>(INT32_MAX) ? 0 : static_cast<int32_t>(n);
    r->base = reinterpret_cast<const char*>(p);
    r->borrowed = true;
    r->mapped = mapped;
    r->releasedTo = r->base;
    return r;
}

void rawPdf::releaseBehind(const char* upTo) const {
#if defined(__linux__)
    // Pages of a file mapping count as the process's own while mapped: a pass over a
    // large file gives them back every few MB, so its resident size stays flat.
    constexpr size_t kStep = size_t(8) << 20;
    if (!mapped || !base || sz <= 0) return;
    const char* to = upTo ? std::min(std::max(upTo, base), end()) : end();
    if (upTo && (to < releasedTo || static_cast<size_t>(to - releasedTo) < kStep)) return;
    const uintptr_t b = reinterpret_cast<uintptr_t>(upTo ? releasedTo : base) & ~uintptr_t(4095);
    const uintptr_t e = reinterpret_cast<uintptr_t>(to) & ~uintptr_t(4095);
    if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_DONTNEED);
    releasedTo = upTo ? to : base;
#else
    (void)upTo;
#endif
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

int64_t rawPdf::objectAt(int64_t number) const {
    if (number < 0 || static_cast<uint64_t>(number) >= table.size()) return -1;
    const xrefEntry& e = table[static_cast<size_t>(number)];
    if (e.type == 'n') return e.offset;
    if (e.type != 'c' || e.offset < 0 || static_cast<size_t>(e.offset) >= table.size()) return -1;
    const xrefEntry& s = table[static_cast<size_t>(e.offset)];
    return s.type == 'n' ? s.offset : -1;
}

// ---------------------------------------------------------------- streams

namespace {

// More inflated bytes than this are never produced for one stream.
constexpr size_t kMaxInflated = size_t(256) << 20;
constexpr size_t kAll = SIZE_MAX;

// Inflates until need bytes exist or the data ends.
int32_t inflateData(const unsigned char* in, size_t n, size_t need, std::string& out, size_t& budget) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return PDFSTREAM_ERROR;
    out.clear();
    const size_t limit = std::min({need, kMaxInflated, budget});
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
    budget -= std::min(budget, out.size());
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
int32_t decodeData(const syntax::Value& dict, const char* d, size_t len, size_t need, std::string& out,
                   size_t& budget) {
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
    int32_t st = inflateData(reinterpret_cast<const unsigned char*>(d), len, rawNeed, out, budget);
    if (st != 0) return st;
    return png ? undoPng(pr, out) : 0;
}


// The /N pairs (object number, offset) in the first bytes of a decoded object stream.
bool objectStreamPairs(const std::string& decoded, int64_t first, int64_t n, std::vector<std::pair<int64_t, int64_t>>& out) {
    out.clear();
    if (first < 0 || n < 0 || static_cast<size_t>(first) > decoded.size() || n > first) return false;
    const char* p = decoded.data();
    const char* he = decoded.data() + first;
    syntax::Lexer lx(p, he);
    for (int64_t i = 0; i < n; ++i) {
        const syntax::Token a = lx.next(), b = lx.next();
        if (a.kind != syntax::Tok::Integer || !a.plain || b.kind != syntax::Tok::Integer || !b.plain) return false;
        out.emplace_back(a.number, b.number);
    }
    return true;
}

// Where the data of a stream ends: by its /Length when that is a number, else
// before "endstream". length < 0: no number known.
int32_t streamExtent(const char* data, const char* end, int64_t length, size_t& out) {
    if (length >= 0) {
        if (length > end - data) return PDFFORMAT_ERROR;
        // Where "endstream" does not follow, a repairing reader finds the end elsewhere.
        const char* e = data + length;
        while (e < end && syntax::isWhite(*e)) ++e;
        // "endstream" must end there: "endstream\xF5" is another word.
        if (end - e < 9 || std::memcmp(e, "endstream", 9) != 0 || (end - e > 9 && syntax::isRegular(e[9])))
            return PDFREPAIR_ERROR;
        out = static_cast<size_t>(length);
        return 0;
    }
    const char* es = syntax::findBytes(data, end, "endstream");
    if (!es) return PDFFORMAT_ERROR;
    if (es > data && es[-1] == '\n') --es;
    if (es > data && es[-1] == '\r') --es;
    out = static_cast<size_t>(es - data);
    return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Inflated bytes a document may produce: far more than any real file needs.
constexpr size_t kBudgetFloor = size_t(64) << 20;
constexpr size_t kBudgetPerByte = 64;
constexpr size_t kBudgetMax = size_t(4) << 30;
// Object streams whose /Length leads into another object stream, one inside the other.
constexpr int kMaxResolveDepth = 8;
// Objects visited between two releases of a mapped document's pages.
constexpr size_t kReleaseEvery = 4096;
// A repairing reader looks for "startxref" in this many bytes at the end.
constexpr int32_t kStartxrefWindow = 1024;

} // namespace

struct rawPdf::Located {
    std::string holder;  // unused; compressed objects point into their stream's decoded data
    syntax::Value value;
    const char* after = nullptr;   // the byte after the value
    const char* stream = nullptr;  // stream data
    size_t streamLength = 0;
    int32_t generation = 0;
    Located() = default;
    Located(const Located&) = delete;
    Located& operator=(const Located&) = delete;
};

// An object stream being decoded.
constexpr int32_t kInProgress = 1;

struct rawPdf::ObjStm {
    int32_t status = PDFSTREAM_ERROR;  // until decoded whole
    std::string data;
    int64_t first = 0;
    std::vector<std::pair<int64_t, int64_t>> pairs;
    int64_t at = -1;   // why it is refused, when known more closely than "cannot be decoded"
    std::string what;
};

rawPdf::~rawPdf() = default;

int32_t rawPdf::decode(const syntax::Value& dict, const char* d, size_t len, size_t need, std::string& out) const {
    const int32_t st = decodeData(dict, d, len, need, out, inflateBudget);
    if (st != 0 && inflateBudget == 0)
        theLog << logError << "rawPdf: the document inflates to more than its budget" << logEnd;
    return st;
}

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

const rawPdf::ObjStm* rawPdf::objectStream(int32_t stm, int32_t& st) const {
    auto it = objStms.find(stm);
    if (it != objStms.end()) {
        st = it->second->status;
        if (st == kInProgress) {
            // Its /Length leads back into the stream being decoded.
            loopSeen = true;
            st = PDFSTREAM_ERROR;
        }
        return st == 0 ? it->second.get() : nullptr;
    }
    // Marked while it is decoded: a /Length that leads back into this stream
    // finds the mark instead of decoding the stream again, endlessly.
    ObjStm& s = *(objStms[stm] = std::make_unique<ObjStm>());
    s.status = kInProgress;
    st = PDFSTREAM_ERROR;
    if (resolveDepth >= kMaxResolveDepth) {
        s.status = st;
        return nullptr;
    }
    ++resolveDepth;
    loopSeen = false;
    Located l;
    const bool found = stm >= 0 && static_cast<size_t>(stm) < table.size() &&
                       table[static_cast<size_t>(stm)].type == 'n' && locate(stm, l, true) && l.stream;
    --resolveDepth;
    s.status = st;
    if (loopSeen) {
        loopSeen = false;
        theLog << logError << "rawPdf: the length of object stream " << stm << " leads back into it" << logEnd;
        s.at = objectAt(stm);
        s.what = "the length of object stream " + std::to_string(stm) + " leads back into it";
        return nullptr;
    }
    if (!found) return nullptr;
    syntax::Dict dict;
    if (!dict.read(l.value)) {
        if (!dict.duplicate().empty()) {
            theLog << logError << "rawPdf: object stream " << stm << " names " << dict.duplicate() << " twice" << logEnd;
            st = s.status = PDFDUPKEY_ERROR;
            s.at = at(dict.duplicateAt());
            s.what = "object stream " + std::to_string(stm) + " names /" + dict.duplicate() + " twice";
        }
        return nullptr;
    }
    syntax::Value type, n, first, length;
    // A reader rebuilding the table takes the objects only of streams of /Type /ObjStm, and
    // finds the data's end only by /Length.
    if (!dict.get("Type", type) || !syntax::nameIs(type, "ObjStm") || !dict.get("Length", length)) {
        const bool typed = dict.get("Type", type);
        theLog << logError << "rawPdf: object stream " << stm << (typed && syntax::nameIs(type, "ObjStm") ? " has no /Length" : " is not of /Type /ObjStm") << logEnd;
        st = s.status = PDFREPAIR_ERROR;
        s.at = typed && !syntax::nameIs(type, "ObjStm") ? at(type.begin) : objectAt(stm);
        s.what = "object stream " + std::to_string(stm) +
                 (typed && syntax::nameIs(type, "ObjStm") ? " has no /Length" : " is not of /Type /ObjStm");
        return nullptr;
    }
    if (!dict.get("N", n) ||
        n.kind != syntax::Kind::Integer || !dict.get("First", first) || first.kind != syntax::Kind::Integer)
        return nullptr;
    if (decode(l.value, l.stream, l.streamLength, kAll, s.data) != 0 ||
        !objectStreamPairs(s.data, first.number, n.number, s.pairs))
        return nullptr;
    s.first = first.number;
    std::vector<int64_t> numbers;
    for (const auto& p : s.pairs) numbers.push_back(p.first);
    std::sort(numbers.begin(), numbers.end());
    if (std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end()) {
        theLog << logError << "rawPdf: object stream " << stm << " lists a number twice" << logEnd;
        st = s.status = PDFXREFCONFLICT_ERROR;
        s.at = objectAt(stm);
        s.what = "object stream " + std::to_string(stm) + " lists a number twice";
        return nullptr;
    }
    st = s.status = 0;
    return &s;
}

bool rawPdf::readFromObjectStream(const xrefEntry& entry, int32_t number, Located& out) const {
    int32_t st = 0;
    const ObjStm* s = objectStream(entry.offset, st);
    const size_t index = static_cast<size_t>(entry.generation);
    // The entry names the index; the pair there must be this object's.
    if (!s || entry.generation < 0 || index >= s->pairs.size() || s->pairs[index].first != number) return false;
    const int64_t off = s->pairs[index].second;
    int64_t next = -1;
    if (index + 1 < s->pairs.size() && s->pairs[index + 1].second > off) next = s->pairs[index + 1].second;
    const int64_t size = static_cast<int64_t>(s->data.size());
    if (off < 0 || off > size - s->first) return false;
    const char* v = s->data.data() + s->first + off;
    const char* ve = next > off && next <= size - s->first ? s->data.data() + s->first + next
                                                           : s->data.data() + s->data.size();
    if (!syntax::readValue(v, ve, out.value)) return false;
    out.after = v;
    out.generation = 0;
    return true;
}

bool rawPdf::readObjectValue(int32_t number, std::string& out, int32_t* generation, bool* stream,
                             int64_t* where) const {
    Located l;
    if (!locate(number, l, true)) return false;
    out = l.value.text();
    if (where) *where = at(l.value.begin);
    if (generation) *generation = l.generation;
    if (stream) *stream = l.stream != nullptr;
    return true;
}

int32_t rawPdf::readStreamData(int32_t number, std::string& out) const {
    out.clear();
    Located l;
    if (!locate(number, l, true) || !l.stream) return PDFFORMAT_ERROR;
    return decode(l.value, l.stream, l.streamLength, kAll, out);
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

template <class F> void rawPdf::eachObject(F&& f) const {
    std::vector<std::pair<int64_t, int32_t>> refs;
    for (size_t i = 0; i < table.size(); ++i) {
        const xrefEntry& e = table[i];
        if (e.type != 'n' && e.type != 'c') continue;
        refs.clear();
        syntax::RefSink sink;
        sink.all = &refs;
        syntax::Value v;
        bool ok = false;
        if (e.type == 'n') {
            const char* p = data() + e.offset;
            int64_t num, gen;
            ok = syntax::readObjectHeader(p, end(), num, gen) && syntax::readValue(p, end(), v, &sink);
        } else {
            int32_t st = 0;
            const ObjStm* s = objectStream(e.offset, st);
            const size_t index = static_cast<size_t>(e.generation);
            if (s && index < s->pairs.size() && s->pairs[index].first == static_cast<int64_t>(i)) {
                const int64_t off = s->pairs[index].second, size = static_cast<int64_t>(s->data.size()) - s->first;
                int64_t next = index + 1 < s->pairs.size() ? s->pairs[index + 1].second : size;
                if (next <= off || next > size) next = size;
                if (off >= 0 && off <= size) {
                    const char* p = s->data.data() + s->first + off;
                    ok = syntax::readValue(p, s->data.data() + s->first + next, v, &sink);
                }
            }
        }
        if (!f(static_cast<int32_t>(i), ok, refs)) break;
        if (i % kReleaseEvery == kReleaseEvery - 1) releaseBehind(nullptr);
    }
    releaseBehind(nullptr);
}

int32_t rawPdf::checkEntries() const {
    for (size_t i = 0; i < table.size(); ++i) {
        const xrefEntry& e = table[i];
        if (e.type != 'n') continue;
        const char* p = data() + e.offset;
        int64_t num, gen;
        if (!syntax::readObjectHeader(p, end(), num, gen) || num != static_cast<int64_t>(i) || gen != e.generation) {
            theLog << logError << "rawPdf: the entry of object " << i << " does not lead to it" << logEnd;
            releaseBehind(nullptr);
            return fail(PDFPARSE_ERROR, e.offset, "the entry of object " + std::to_string(i) + " does not lead to it");
        }
        if (i % kReleaseEvery == kReleaseEvery - 1) releaseBehind(nullptr);
    }
    releaseBehind(nullptr);
    // Every object stream must decode whole, as other readers decode it, and hold
    // each compressed object at the index its entry names.
    for (size_t i = 0; i < table.size(); ++i) {
        const xrefEntry& e = table[i];
        if (e.type != 'c') continue;
        int32_t st = 0;
        const ObjStm* s = objectStream(e.offset, st);
        if (!s) {
            if (st == PDFSTREAM_ERROR)
                theLog << logError << "rawPdf: object stream " << e.offset << " cannot be decoded" << logEnd;
            const auto it = objStms.find(e.offset);
            if (it != objStms.end() && !it->second->what.empty()) return fail(st, it->second->at, it->second->what);
            return fail(st, objectAt(e.offset), "object stream " + std::to_string(e.offset) + " cannot be decoded");
        }
        const size_t index = static_cast<size_t>(e.generation);
        if (index >= s->pairs.size() || s->pairs[index].first != static_cast<int64_t>(i)) {
            theLog << logError << "rawPdf: object " << i << " is not at index " << e.generation << " of object stream "
                   << e.offset << logEnd;
            return fail(PDFXREFCONFLICT_ERROR, objectAt(e.offset),
                        "object " + std::to_string(i) + " is not at the index its entry names in its object stream");
        }
    }
    if (int32_t st = checkModels(); st != 0) return st;
    return checkReferences();
}

int32_t rawPdf::checkShape(int32_t number) const {
    Located l;
    if (!locate(number, l, true)) {
        theLog << logError << "rawPdf: object " << number << " cannot be read whole where its entry points" << logEnd;
        return fail(PDFREPAIR_ERROR, objectAt(number),
                    "object " + std::to_string(number) + " cannot be read whole where its entry points");
    }
    // "#00" ends a name for readers that keep names as C strings.
    syntax::Lexer lx(l.value.begin, l.value.end);
    for (syntax::Token t = lx.next(); t.kind != syntax::Tok::End && t.kind != syntax::Tok::Error; t = lx.next()) {
        if (t.kind != syntax::Tok::Name || !syntax::findBytes(t.begin, t.end, "#00")) continue;
        theLog << logError << "rawPdf: object " << number << " holds a name with #00" << logEnd;
        return fail(PDFDUPKEY_ERROR, table[static_cast<size_t>(number)].type == 'n' ? at(t.begin) : objectAt(number),
                    "object " + std::to_string(number) + " holds a name with #00");
    }
    if (table[static_cast<size_t>(number)].type != 'n') return 0;
    // One value, then endobj: a second value, junk or a keyword there is dropped by one
    // reader and taken for the object by another.
    const char* q = l.after;
    if (l.stream) {
        q = l.stream + l.streamLength;
        while (q < end() && syntax::isWhite(*q)) ++q;
        if (end() - q < 9 || std::memcmp(q, "endstream", 9) != 0)
            return fail(PDFREPAIR_ERROR, at(q < end() ? q : end() - 1),
                        "the data of object " + std::to_string(number) + " is not followed by endstream");
        q += 9;
    }
    q = syntax::skipWhite(q, end());
    if (end() - q >= 6 && std::memcmp(q, "endobj", 6) == 0 && (end() - q == 6 || !syntax::isRegular(q[6]))) return 0;
    theLog << logError << "rawPdf: the value of object " << number << " is not followed by endobj" << logEnd;
    return fail(PDFREPAIR_ERROR, at(q < end() ? q : end() - 1),
                "the value of object " + std::to_string(number) + " is not followed by endobj");
}

// Every reference reachable from the trailer names an object in use of the same
// generation. A reference to nothing (a free entry, no entry, a number at or above
// /Size) is null to us but sends a viewer to its repair reader.
int32_t rawPdf::checkReferences() const {
    const repair::Scan* scans[] = {&repairScan(), &searchScan(), &lineScan()};
    // Each object's references, gathered in one pass.
    std::vector<std::vector<std::pair<int64_t, int32_t>>> refsOf(table.size());
    eachObject([&](int32_t n, bool, const std::vector<std::pair<int64_t, int32_t>>& refs) {
        refsOf[static_cast<size_t>(n)] = refs;
        return true;
    });
    std::vector<char> seen(table.size(), 0);
    std::vector<int32_t> todo;
    int64_t from = rootAt;  // where the reference stands: the trailer's value, or its object
    auto visit = [&](int64_t n, int32_t gen) -> int32_t {
        if (n < 0 || n > kMaxObjectNumber) return 0;
        const xrefEntry* e = static_cast<size_t>(n) < table.size() ? &table[static_cast<size_t>(n)] : nullptr;
        if (e && (e->type == 'n' || e->type == 'c')) {
            const int32_t own = e->type == 'n' ? e->generation : 0;
            if (gen != own) {
                theLog << logError << "rawPdf: a reference names " << n << " " << gen << " R, the object is of generation "
                       << own << logEnd;
                return fail(PDFREFERENCE_ERROR, from,
                            "a reference names another generation of object " + std::to_string(n));
            }
            if (!seen[static_cast<size_t>(n)]) {
                seen[static_cast<size_t>(n)] = 1;
                todo.push_back(static_cast<int32_t>(n));
            }
            return 0;
        }
        for (const repair::Scan* scan : scans) {
            const auto it = scan->defs.find(n);
            if (it == scan->defs.end()) continue;
            theLog << logError << "rawPdf: a reference names object " << n
                   << ", which only a repairing reader finds" << logEnd;
            return fail(PDFREPAIR_ERROR, it->second.at,
                        "a reference names object " + std::to_string(n) + ", which only a repairing reader finds");
        }
        theLog << logError << "rawPdf: a reference names object " << n << ", which no section lists in use" << logEnd;
        return fail(PDFREFERENCE_ERROR, from,
                    "a reference names object " + std::to_string(n) + ", which no section lists in use");
    };
    int32_t st = visit(rootNum, rootGen);
    from = infoAt;
    if (st == 0 && infoNum >= 0) st = visit(infoNum, infoGen);
    while (st == 0 && !todo.empty()) {
        const int32_t n = todo.back();
        todo.pop_back();
        if ((st = checkShape(n)) != 0) break;
        from = objectAt(n);
        for (const auto& r : refsOf[static_cast<size_t>(n)])
            if ((st = visit(r.first, r.second)) != 0) break;
    }
    return st;
}

const repair::Scan& rawPdf::repairScan() const {
    if (!scanned) {
        scanned = std::make_unique<repair::Scan>(repair::tokenScan(
            data(), end(), repair::StreamEnd::Length,
            [this](int64_t n, int64_t& length) { return n <= INT32_MAX && integerObject(static_cast<int32_t>(n), length); },
            [this](const char* upTo) { releaseBehind(upTo); }));
    }
    return *scanned;
}

const repair::Scan& rawPdf::searchScan() const {
    if (!searched) {
        searched = std::make_unique<repair::Scan>(repair::tokenScan(data(), end(), repair::StreamEnd::Search, nullptr,
                                                                    [this](const char* upTo) { releaseBehind(upTo); }));
    }
    return *searched;
}

const repair::Scan& rawPdf::lineScan() const {
    if (!lined)
        lined = std::make_unique<repair::Scan>(repair::lineScan(data(), end(), [this](const char* upTo) { releaseBehind(upTo); }));
    return *lined;
}

// Each repair reader, had it to rebuild the table, finds every object in use where the
// entries put it: the last definition it finds of the number is the entry's.
int32_t rawPdf::checkModels() const {
    struct Model {
        const repair::Scan& scan;
        const char* who;
    };
    const Model models[] = {
        {repairScan(), "a repairing reader"},
        {searchScan(), "a reader ending streams at \"endstream\""},
        {lineScan(), "a reader rebuilding the table line by line"},
    };
    for (const Model& m : models) {
        if (m.scan.damaged) {
            theLog << logError << "rawPdf: " << m.who << " takes the rest of the file for a string or stream" << logEnd;
            return fail(PDFREPAIR_ERROR, m.scan.damagedAt, std::string("for ") + m.who + " a string or stream runs to the end of the file");
        }
        for (size_t i = 0; i < table.size(); ++i) {
            const xrefEntry& e = table[i];
            if (e.type != 'n') continue;
            auto it = m.scan.defs.find(static_cast<int64_t>(i));
            if (it != m.scan.defs.end() && it->second.at == e.offset) continue;
            theLog << logError << "rawPdf: object " << i << " is at " << e.offset << ", " << m.who << " takes "
                   << (it == m.scan.defs.end() ? std::string("none") : std::to_string(it->second.at)) << logEnd;
            return fail(PDFREPAIR_ERROR, it == m.scan.defs.end() ? e.offset : it->second.at,
                        std::string(m.who) + " takes another definition of object " + std::to_string(i));
        }
    }
    return 0;
}

int64_t rawPdf::highestUsedNumber() const {
    int64_t highest = std::max<int64_t>({int64_t(count) - 1, highestListed, rootNum, infoNum, repairScan().highest,
                                         searchScan().highest, lineScan().highest});
    eachObject([&](int32_t, bool, const std::vector<std::pair<int64_t, int32_t>>& refs) {
        for (const auto& r : refs) highest = std::max(highest, r.first);
        return true;
    });
    return highest;
}

// ---------------------------------------------------------------- the chain

bool rawPdf::sectionAt(int64_t off) const {
    if (off < 0 || off >= sz) return false;
    const char* p = data() + off;
    if (end() - p >= 4 && std::memcmp(p, "xref", 4) == 0 && (end() - p == 4 || syntax::isWhite(p[4]))) return true;
    int64_t num, gen;
    syntax::Value dict, type;
    return syntax::readObjectHeader(p, end(), num, gen) && syntax::readValue(p, end(), dict) &&
           syntax::lookup(dict, "Type", type) && syntax::nameIs(type, "XRef");
}

int32_t rawPdf::parseXref() {
    inflateBudget = std::min(kBudgetMax, kBudgetFloor + static_cast<size_t>(sz) * kBudgetPerByte);
    // Readers look for the end marker this close to the end; one further away
    // makes them repair the file, and they may then read it differently.
    const char* from = sz > kStartxrefWindow ? end() - kStartxrefWindow : data();
    const char* sx = nullptr;
    for (const char* f = syntax::findBytes(from, end(), "startxref"); f; f = syntax::findBytes(f + 1, end(), "startxref"))
        sx = f;
    // Only a file without one there is searched whole, for the status.
    if (!sx) {
        const char* last = nullptr;
        for (const char* f = syntax::findBytes(data(), end(), "startxref"); f; f = syntax::findBytes(f + 1, end(), "startxref"))
            last = f;
        releaseBehind(nullptr);
        if (!last) {
            theLog << logError << "rawPdf: PDFFORMAT_ERROR" << logEnd;
            return fail(PDFFORMAT_ERROR, -1, "the file has no startxref");
        }
        theLog << logError << "rawPdf: startxref is not within the last " << kStartxrefWindow << " bytes" << logEnd;
        return fail(PDFXREFSYNTAX_ERROR, at(last),
                    "startxref is not within the last " + std::to_string(kStartxrefWindow) + " bytes");
    }
    theLog << logDebug << "rawPdf: found startxref" << logEnd;
    // Readers count offsets from a header that bytes precede; the update's
    // offsets count from the start of the file, so the two would disagree.
    const char* header = syntax::findBytes(data(), data() + std::min(sz, 1024), "%PDF-");
    if (header && header != data()) {
        theLog << logError << "rawPdf: bytes before the %PDF- header: " << (header - data()) << logEnd;
        return fail(PDFFORMAT_ERROR, at(header), "bytes before the %PDF- header");
    }
    syntax::Value v;
    const char* p = sx + 9;
    // "startxref964" is one keyword to a lexer, and no end marker.
    if (p < end() && !syntax::isWhite(*p)) {
        theLog << logError << "rawPdf: startxref is not followed by white-space" << logEnd;
        return fail(PDFXREFSYNTAX_ERROR, at(sx), "startxref is not followed by white-space");
    }
    if (!syntax::readValue(p, end(), v) || v.kind != syntax::Kind::Integer || v.number > INT32_MAX) {
        theLog << logError << "rawPdf: PDFPARSE_ERROR" << logEnd;
        // Where the number should stand, or the keyword when nothing follows it.
        const char* q = syntax::skipWhite(sx + 9, end());
        return fail(PDFPARSE_ERROR, at(q < end() ? q : sx), "startxref names no offset");
    }
    int32_t off = static_cast<int32_t>(v.number);
    startXref = off;

    std::set<int32_t> seen;
    // Where the number naming the next section stands: startxref's, then each /Prev.
    int64_t named = at(v.begin);
    for (bool first = true;; first = false) {
        if (off < 0 || off >= sz) {
            theLog << logError << "rawPdf: cross-reference offset outside the data: " << off << logEnd;
            return fail(PDFPARSE_ERROR, named, "a cross-reference offset lies outside the file");
        }
        if (!seen.insert(off).second) {
            theLog << logError << "rawPdf: cross-reference chain loops at: " << off << logEnd;
            return fail(PDFPARSE_ERROR, named, "the cross-reference chain loops");
        }
        // An offset inside a word ("20 0 obj" read from its "0") is a section to us, none
        // to a reader that reads whole words.
        if (off > 0 && syntax::isRegular(data()[off - 1]) && sectionAt(off)) {
            theLog << logError << "rawPdf: cross-reference offset " << off << " points into a word" << logEnd;
            return fail(PDFXREFSYNTAX_ERROR, named, "a cross-reference offset points into a word");
        }
        if (!first && !sectionAt(off)) {
            theLog << logError << "rawPdf: /Prev " << off << " is not the offset of a cross-reference section" << logEnd;
            return fail(PDFXREFSYNTAX_ERROR, named, "/Prev is not the offset of a cross-reference section");
        }
        theLog << logDebug << "rawPdf: reading trailer at: " << off << logEnd;
        int32_t prev = -1;
        int32_t result;
        try {
            result = readSection(off, prev);
        } catch (const std::bad_alloc&) {
            result = PDFMEMORY_ERROR;
        }
        if (result != 0) return fail(result, off, "the cross-reference section cannot be read");
        if (prev < 0) break;
        off = prev;
        named = prevAt;
    }
    if (int32_t st = checkLinearized(); st != 0) return st;
    theLog << logDebug << "rawPdf: parsing xref table complete" << logEnd;
    return 0;
}

// A linearized file whose length still matches its /L is read by some readers
// from the section behind the linearization dictionary: it must be the section
// startxref names, which every reader reads after an update.
int32_t rawPdf::checkLinearized() const {
    const char* p = syntax::skipWhite(data(), end());
    int64_t num, gen;
    syntax::Value dict, l;
    if (!syntax::readObjectHeader(p, end(), num, gen) || !syntax::readValue(p, end(), dict) ||
        dict.kind != syntax::Kind::Dict || !syntax::lookup(dict, "Linearized", l))
        return 0;
    syntax::Dict d;
    if (!d.read(dict)) {
        theLog << logError << "rawPdf: the linearization dictionary names " << d.duplicate() << " twice" << logEnd;
        if (d.duplicate().empty()) return fail(PDFPARSE_ERROR, at(dict.begin), "the linearization dictionary is damaged");
        return fail(PDFDUPKEY_ERROR, at(d.duplicateAt()), "the linearization dictionary names /" + d.duplicate() + " twice");
    }
    if (!d.get("L", l) || l.kind != syntax::Kind::Integer || l.number != sz) return 0;
    const char* q = syntax::skipWhite(p, end());
    if (end() - q < 6 || std::memcmp(q, "endobj", 6) != 0) return 0;
    q = syntax::skipWhite(q + 6, end());
    if (q - data() != startXref) {
        theLog << logError << "rawPdf: the linearized file's first section at " << (q - data())
               << " is not the one startxref names (" << startXref << ")" << logEnd;
        return fail(PDFXREFCONFLICT_ERROR, at(q), "the linearized file's first section is not the one startxref names");
    }
    return 0;
}

int32_t rawPdf::sectionFailed(int32_t off, bool trailer, int32_t st) const {
    if (trailer) theLog << logError << "rawPdf: reading trailer at: " << off << " failed" << logEnd;
    else theLog << logError << "rawPdf: reading xref table at: " << off << " failed with " << st << logEnd;
    return fail(st, off, trailer ? "the trailer cannot be read" : "the cross-reference section cannot be read");
}

// One section: its trailer (or stream dictionary), then its entries. Failures
// are logged here, naming the part that failed.
int32_t rawPdf::readSection(int32_t off, int32_t& prev) {
    const char* p = data() + off;
    auto trailerFailed = [&](int32_t st) { return sectionFailed(off, true, st); };
    auto tableFailed = [&](int32_t st) { return sectionFailed(off, false, st); };
    std::vector<Row> rows;
    if (end() - p < 4 || std::memcmp(p, "xref", 4) != 0) {
        int32_t st = readXrefStream(off, prev, rows);
        if (st != 0) return st;
        st = mergeSection(rows);
        return st != 0 ? tableFailed(st) : 0;
    }
    const char* t = nullptr;
    int32_t st = readXrefTable(p, t, rows);
    if (st != 0) return tableFailed(st);
    syntax::Value dict;
    const char* q = t + 7;
    if (!syntax::readValue(q, end(), dict) || dict.kind != syntax::Kind::Dict) {
        fail(PDFPARSE_ERROR, at(t), "no dictionary follows \"trailer\"");
        return trailerFailed(PDFPARSE_ERROR);
    }
    // Other readers take a trailer dictionary followed by "stream" for a stream's and look
    // for its data.
    {
        syntax::Lexer after(q, end());
        const syntax::Token next = after.next();
        if (next.is("stream")) {
            theLog << logError << "rawPdf: the trailer dictionary is followed by stream" << logEnd;
            fail(PDFXREFSYNTAX_ERROR, at(next.begin), "the trailer dictionary is followed by \"stream\"");
            return trailerFailed(PDFXREFSYNTAX_ERROR);
        }
    }
    int32_t xrefStm = -1;
    st = readTrailer(dict, false, prev, xrefStm);
    if (st < 0) return trailerFailed(st);
    const int64_t tablePrevAt = prevAt;
    theLog << logDebug << "rawPdf: reading xref table at: " << off << logEnd;
    // A hybrid file: the stream lists the objects that only live in object streams.
    // Readers take the table's answer first; where both list a number, they must agree.
    if (xrefStm >= 0) {
        if (!sectionAt(xrefStm) || (xrefStm < sz && std::memcmp(data() + xrefStm, "xref", 4) == 0)) {
            theLog << logError << "rawPdf: /XRefStm " << xrefStm << " is not the offset of a cross-reference stream" << logEnd;
            return fail(PDFXREFSYNTAX_ERROR, xrefStmAt, "/XRefStm is not the offset of a cross-reference stream");
        }
        int32_t ignored = -1;
        std::vector<Row> streamRows;
        st = readXrefStream(xrefStm, ignored, streamRows);
        prevAt = tablePrevAt;  // the chain goes on from the table's /Prev
        if (st != 0) return st;
        std::map<int64_t, const Row*> listed;
        for (const Row& r : rows) listed[r.number] = &r;
        for (const Row& r : streamRows) {
            auto it = listed.find(r.number);
            if (it == listed.end()) continue;
            const Row& t2 = *it->second;
            // Both in use at one place, or the stream leaves free what the table uses.
            const bool same = (t2.type == r.type && (r.type == 'f' || (t2.offset == r.offset && t2.generation == r.generation))) ||
                              (t2.type == 'n' && r.type == 'f');
            if (!same) {
                theLog << logError << "rawPdf: the table and its /XRefStm disagree on object " << r.number << logEnd;
                return fail(PDFXREFCONFLICT_ERROR, t2.at,
                            "the table and its /XRefStm disagree on object " + std::to_string(r.number));
            }
        }
        for (const Row& r : streamRows)
            if (!listed.count(r.number)) rows.push_back(r);
    }
    st = mergeSection(rows);
    return st != 0 ? tableFailed(st) : 0;
}

int32_t rawPdf::readTrailer(const syntax::Value& value, bool stream, int32_t& prev, int32_t& xrefStm) {
    const int64_t dictAt = at(value.begin);
    syntax::Dict dict;
    if (!dict.read(value)) {
        if (dict.duplicate().empty()) return fail(PDFPARSE_ERROR, dictAt, "the trailer is damaged");
        theLog << logError << "rawPdf: a trailer names " << dict.duplicate() << " twice" << logEnd;
        return fail(PDFDUPKEY_ERROR, at(dict.duplicateAt()), "a trailer names /" + dict.duplicate() + " twice");
    }
    auto key = [&](const char* k, syntax::Value& v) { return dict.get(k, v); };
    syntax::Value v;
    prev = -1;
    prevAt = xrefStmAt = -1;
    // Where a value stands, else the dictionary.
    auto place = [&](bool has) { return has ? at(v.begin) : dictAt; };

    // Encryption named by any trailer of the chain.
    if (key("Encrypt", v)) {
        if (!isEncrypted) encryptAt = at(v.begin);
        isEncrypted = true;
    }
    if (count == -1) {
        const bool has = key("Size", v);
        if (!has || v.kind != syntax::Kind::Integer || v.number <= 0 || v.number > sz)
            return fail(PDFPARSE_ERROR, place(has), "the trailer's /Size is no count of the file's objects");
        count = static_cast<int32_t>(v.number);
        objectStreamCount = count;
        try {
            table.assign(static_cast<size_t>(count), xrefEntry());
        } catch (const std::bad_alloc&) {
            return fail(PDFMEMORY_ERROR, at(v.begin), "no memory for the entries /Size names");
        }
        if (key("Info", v) && v.kind == syntax::Kind::Ref && v.number <= INT32_MAX) {
            infoNum = static_cast<int32_t>(v.number);
            infoGen = v.generation;
            infoAt = at(v.begin);
        }
        if (key("ID", v)) {
            id = std::string(syntax::isDelimiter(*v.begin) ? "/ID" : "/ID ") + v.text();
            hasId = true;
        }
        newestStream = stream;
    }

    if (stream) {
        bool has = key("Type", v);
        if (!has || !syntax::nameIs(v, "XRef"))
            return fail(PDFXREFSTREAM_ERROR, place(has), "the cross-reference stream is not of /Type /XRef");
        std::vector<syntax::Value> w;
        has = key("W", v);
        if (!has || !syntax::elements(v, w) || w.size() != 3)
            return fail(PDFXREFSTREAM_ERROR, place(has), "the cross-reference stream's /W is no three field widths");
        // Fields wider than 4 bytes cannot hold our 32-bit offsets.
        for (const syntax::Value& x : w)
            if (x.kind != syntax::Kind::Integer || x.number < 0 || x.number > 4 || (&x == &w[1] && x.number < 1))
                return fail(PDFXREFSTREAM_ERROR, at(x.begin), "a field width of /W is not 0 to 4 (1 to 4 for offsets)");
        if (!strmMode) {
            W0 = static_cast<int16_t>(w[0].number);
            W1 = static_cast<int16_t>(w[1].number);
            W2 = static_cast<int16_t>(w[2].number);
        }
        strmMode = true;
        if (!key("Index", v) && (!key("Size", v) || v.kind != syntax::Kind::Integer))
            return fail(PDFXREFSTREAM_ERROR, dictAt, "the cross-reference stream has neither /Index nor /Size");
        // Without its /Length other readers find the stream's end only by repairing the file.
        has = key("Length", v);
        if (!has || (v.kind != syntax::Kind::Integer && v.kind != syntax::Kind::Ref))
            return fail(PDFXREFSTREAM_ERROR, place(has), "the cross-reference stream has no /Length");
    }
    // /Prev and /XRefStm are plain offsets: a real, a reference or a negative number
    // is read differently by every reader.
    if (key("Prev", v)) {
        if (v.kind != syntax::Kind::Integer || v.number < 0 || v.number > INT32_MAX) {
            theLog << logError << "rawPdf: /Prev " << v.text() << " is not a plain offset" << logEnd;
            return fail(PDFXREFSYNTAX_ERROR, at(v.begin), "/Prev is not a plain offset");
        }
        prev = static_cast<int32_t>(v.number);
        prevAt = at(v.begin);
    }
    if (!stream && key("XRefStm", v)) {
        if (v.kind != syntax::Kind::Integer || v.number < 0 || v.number > INT32_MAX) {
            theLog << logError << "rawPdf: /XRefStm " << v.text() << " is not a plain offset" << logEnd;
            return fail(PDFXREFSYNTAX_ERROR, at(v.begin), "/XRefStm is not a plain offset");
        }
        xrefStm = static_cast<int32_t>(v.number);
        xrefStmAt = at(v.begin);
    }
    if (rootNum == -1 && key("Root", v) && v.kind == syntax::Kind::Ref && v.number <= INT32_MAX) {
        rootNum = static_cast<int32_t>(v.number);
        rootGen = v.generation;
        rootAt = at(v.begin);
    }
    if (count != -1 && rootNum != -1) return 0;
    return fail(PDFPARSE_ERROR, dictAt, "the trailer names no /Root");
}

int32_t rawPdf::storeEntry(int64_t number, int64_t offset, int64_t generation, char type, int64_t rowAt) {
    if (number < 0) return 0;
    if (number > highestListed) highestListed = number;
    if (static_cast<size_t>(number) >= table.size()) {
        // Sections may list objects beyond /Size; other readers show them, so they are kept.
        // A free entry there still hides what older sections say of that number.
        if (number > kMaxObjectNumber || number > sz) {
            if (type == 'f') return 0;
            theLog << logError << "rawPdf: object number out of range: " << number << logEnd;
            return fail(PDFOBJNUM_ERROR, rowAt, "an entry's object number is out of range");
        }
        table.resize(static_cast<size_t>(number) + 1);
    }
    xrefEntry& e = table[static_cast<size_t>(number)];
    if (e.type != 'x') return 0;
    if (type == 'n' && (offset < 0 || offset >= sz))
        return fail(PDFPARSE_ERROR, rowAt, "an entry's offset lies outside the file");
    if ((type == 'n' || type == 'c') && (offset > INT32_MAX || generation > INT32_MAX || generation < 0))
        return fail(PDFPARSE_ERROR, rowAt, "an entry's numbers do not fit");
    if (type == 'f') { offset = 0; generation = 0; }
    e.offset = static_cast<int32_t>(offset);
    e.generation = static_cast<int32_t>(generation);
    e.type = type;
    return 0;
}

int32_t rawPdf::mergeSection(std::vector<Row>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.number < b.number; });
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (i > 0 && rows[i - 1].number == r.number) {
            const Row& o = rows[i - 1];
            if (o.type != r.type || (r.type != 'f' && (o.offset != r.offset || o.generation != r.generation))) {
                theLog << logError << "rawPdf: a section lists object " << r.number << " twice, differently" << logEnd;
                return fail(PDFXREFCONFLICT_ERROR, r.at, "a section lists object " + std::to_string(r.number) + " twice");
            }
            continue;
        }
        if (int32_t st = storeEntry(r.number, r.offset, r.generation, r.type, r.at); st != 0) return st;
    }
    return 0;
}

namespace {

// "nnnnnnnnnn ggggg n" and its two-byte end of line: nothing else may stand in a row.
bool tableRow(const char* p, const char* end, int64_t& offset, int64_t& generation, char& type) {
    if (end - p < 20) return false;
    for (int i = 0; i < 10; ++i)
        if (!isDigit(p[i])) return false;
    if (p[10] != ' ') return false;
    for (int i = 11; i < 16; ++i)
        if (!isDigit(p[i])) return false;
    if (p[16] != ' ' || (p[17] != 'n' && p[17] != 'f')) return false;
    const char a = p[18], b = p[19];
    if (!((a == ' ' && (b == '\r' || b == '\n')) || (a == '\r' && b == '\n'))) return false;
    offset = std::strtoll(std::string(p, 10).c_str(), nullptr, 10);
    generation = std::strtoll(std::string(p + 11, 5).c_str(), nullptr, 10);
    type = p[17];
    return true;
}

// Digits up to white space; false when there are none or they do not fit.
bool plainNumber(const char*& p, const char* end, int64_t& v) {
    const char* q = p;
    v = 0;
    while (q < end && isDigit(*q)) {
        if (v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (*q++ - '0');
    }
    if (q == p || (q < end && !syntax::isWhite(*q))) return false;
    p = q;
    return true;
}

} // namespace

// "xref", then subsections ("first count" and count rows), then "trailer".
int32_t rawPdf::readXrefTable(const char* p, const char*& trailer, std::vector<Row>& rows) const {
    auto junk = [&](const char* at) {
        theLog << logDebug << "rawPdf: the cross-reference table holds something else at " << (at - data()) << logEnd;
        return fail(PDFXREFSYNTAX_ERROR, this->at(at), "the cross-reference table holds something else than its rows");
    };
    // Between the keyword, the subsection lines and "trailer" only line ends, spaces and
    // tabs: other readers take a NUL or a form feed there for a broken table.
    auto white = [&](const char* q) {
        while (q < end() && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n')) ++q;
        return q;
    };
    const char* q = white(p + 4);
    for (;;) {
        if (end() - q >= 7 && std::memcmp(q, "trailer", 7) == 0) {
            trailer = q;
            return 0;
        }
        int64_t first = 0, n = 0;
        const char* line = q;
        if (!plainNumber(q, end(), first)) return junk(q);
        // One space between the numbers: readers that split the line at one space read
        // "0  8" otherwise.
        if (q < end() && *q == ' ') ++q;
        else return junk(q);
        if (!plainNumber(q, end(), n)) return junk(q < end() && (*q == ' ' || *q == '\t') ? q - 1 : q);
        while (q < end() && (*q == ' ' || *q == '\t')) ++q;
        if (q >= end() || (*q != '\r' && *q != '\n')) return junk(q);
        // The rows begin right after the line's end: a blank line or a NUL there is no row to
        // other readers.
        if (*q == '\r') ++q;
        if (q < end() && *q == '\n') ++q;
        if (first > kMaxObjectNumber || n > (end() - q) / 20 + 1) return junk(q);
        for (int64_t i = 0; i < n; ++i, q += 20) {
            Row r{first + i, 0, 0, 'f', at(q)};
            if (!tableRow(q, end(), r.offset, r.generation, r.type)) return junk(q);
            // Old producers' "1 N" starting with the list's free head: some readers shift
            // the whole subsection to start at 0, others do not.
            if (i == 0 && first == 1 && r.type == 'f' && r.offset == 0 && r.generation == 65535) {
                theLog << logError << "rawPdf: a subsection starting at 1 begins with the free head of the list" << logEnd;
                return fail(PDFXREFSYNTAX_ERROR, at(line), "a subsection starting at 1 begins with the free head of the list");
            }
            rows.push_back(r);
        }
        q = white(q);
    }
}

namespace {

uint32_t bigEndian(const unsigned char* p, int w) {
    uint32_t v = 0;
    for (int i = 0; i < w; ++i) v = (v << 8) | p[i];
    return v;
}

} // namespace

int32_t rawPdf::readXrefStream(int32_t off, int32_t& prev, std::vector<Row>& rows) {
    auto trailerFailed = [&](int32_t st) { return sectionFailed(off, true, st); };
    auto tableFailed = [&](int32_t st) { return sectionFailed(off, false, st); };
    const char* p = data() + off;
    int64_t num, gen;
    syntax::Value dict;
    if (!syntax::readObjectHeader(p, end(), num, gen) || !syntax::readValue(p, end(), dict) ||
        dict.kind != syntax::Kind::Dict)
        return trailerFailed(count == -1 ? PDFPARSE_ERROR : PDFXREFSTREAM_ERROR);
    // Object 0 is the head of the free list, never an object.
    if (num == 0) {
        fail(PDFXREFSYNTAX_ERROR, off, "the cross-reference stream is object 0");
        return trailerFailed(PDFXREFSYNTAX_ERROR);
    }
    int32_t ignored = -1;
    int32_t st = readTrailer(dict, true, prev, ignored);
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
        if (!syntax::elements(v, index) || index.size() % 2 != 0) {
            fail(PDFINDEX_ERROR, at(v.begin), "/Index is no list of pairs");
            return tableFailed(PDFINDEX_ERROR);
        }
        for (size_t i = 0; i < index.size(); i += 2) {
            if (index[i].kind != syntax::Kind::Integer || index[i + 1].kind != syntax::Kind::Integer ||
                index[i].number < 0 || index[i + 1].number < 0 || index[i].number > kMaxObjectNumber ||
                index[i + 1].number > int64_t(kMaxInflated)) {
                fail(PDFINDEX_ERROR, at(index[i].begin), "a pair of /Index is no first number and count");
                return tableFailed(PDFINDEX_ERROR);
            }
            subsections.emplace_back(index[i].number, index[i + 1].number);
        }
    } else {
        syntax::lookup(dict, "Size", v);
        subsections.emplace_back(0, v.number);
    }
    const int64_t width = f0 + f1 + f2;
    int64_t rowsWanted = 0;
    for (const auto& s : subsections) {
        if (s.second > int64_t(kMaxInflated) || rowsWanted > int64_t(kMaxInflated)) return tableFailed(PDFXREFDATA_ERROR);
        rowsWanted += s.second;
    }

    const char* d;
    if (!syntax::streamStart(dict.end, end(), d)) return tableFailed(PDFFORMAT_ERROR);
    int64_t length = -1, lengthAt = -1;
    if (syntax::lookup(dict, "Length", v)) {
        lengthAt = at(v.begin);
        if (v.kind == syntax::Kind::Integer) length = v.number;
        else if (v.number > INT32_MAX || !integerObject(static_cast<int32_t>(v.number), length)) length = -1;
    }
    size_t len = 0;
    st = streamExtent(d, end(), length, len);
    if (st != 0) {
        if (length >= 0)
            fail(st, lengthAt, st == PDFREPAIR_ERROR ? "the cross-reference stream's /Length does not end before endstream"
                                                     : "the cross-reference stream's /Length runs past the end of the file");
        else fail(st, at(d), "the cross-reference stream has no end");
        return tableFailed(st);
    }
    std::string dec;
    const int64_t need = rowsWanted * width;
    st = decode(dict, d, len, need > int64_t(kMaxInflated) ? kAll : static_cast<size_t>(need), dec);
    if (st != 0) {
        fail(st, at(d), "the cross-reference stream does not decode");
        return tableFailed(st);
    }
    if (dec.empty()) return 0;
    if (static_cast<int64_t>(dec.size()) < need) {
        fail(PDFXREFDATA_ERROR, at(d), "the cross-reference stream holds fewer rows than it lists");
        return tableFailed(PDFXREFDATA_ERROR);
    }

    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(dec.data());
    int64_t r = 0;
    for (const auto& s : subsections) {
        for (int64_t i = s.first; i < s.first + s.second; ++i, ++r) {
            const unsigned char* row = bytes + r * width;
            uint32_t a = bigEndian(row, f0), b = bigEndian(row + f0, f1), c = bigEndian(row + f0 + f1, f2);
            char type = f0 == 0 ? 'n' : a == 0 ? 'f' : a == 1 ? 'n' : a == 2 ? 'c' : 'x';
            // Null to us, as the standard says, but a reason to refuse or repair to others.
            if (type == 'x') {
                theLog << logError << "rawPdf: the cross-reference stream has a row of type " << a << logEnd;
                fail(PDFXREFDATA_ERROR, at(d), "the cross-reference stream has a row of an unknown type");
                return tableFailed(PDFXREFDATA_ERROR);
            }
            rows.push_back(Row{i, b, c, type, off});
        }
    }
    return 0;
}

} // namespace Tarvik::qseal
