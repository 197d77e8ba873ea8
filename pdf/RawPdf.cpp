#include "pdf/RawPdf.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <zlib.h>

#include "pdf/PdfStatus.h"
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
}

rawPdf::rawPdf(const std::string& name, const unsigned char* p, size_t n, size_t reserve)
    : docName(name), sz(static_cast<int32_t>(n)) {
    reserveFast(bytes, n + 1 + reserve);
    bytes.insert(bytes.end(), p, p + n);
    bytes.push_back(0);
}

std::vector<unsigned char> rawPdf::releaseData() {
    std::vector<unsigned char> out = std::move(bytes);
    bytes.clear();
    if (!out.empty()) out.pop_back();
    table.clear();
    sz = 0;
    return out;
}

const char* rawPdf::nextObjectStart(const char* from) const {
    if (table.empty() || from < data()) return end();
    int64_t pos = from - data();
    int64_t best = -1;
    for (const xrefEntry& e : table)
        if (e.type == 'n' && e.offset >= pos && (best < 0 || e.offset < best)) best = e.offset;
    return best < 0 ? end() : data() + best;
}

const char* rawPdf::findKeyword(const char* from, const char* keyword, size_t n) const {
    if (!from || from < data() || from > end()) return nullptr;
    const char* e = n ? (static_cast<size_t>(end() - from) < n ? end() : from + n) : nextObjectStart(from);
    return scan::find(from, e, keyword);
}

int32_t rawPdf::parseXref() {
    const char* from = sz > 100 ? end() - 100 : data();
    const char* sx = scan::find(from, end(), "startxref");
    if (!sx) {
        theLog << logError << "rawPdf: PDFFORMAT_ERROR" << logEnd;
        return PDFFORMAT_ERROR;
    }
    theLog << logDebug << "rawPdf: found first xref table" << logEnd;
    int32_t off = 0;
    if (!readValueAfter(sx, end(), off)) {
        theLog << logError << "rawPdf: PDFPARSE_ERROR" << logEnd;
        return PDFPARSE_ERROR;
    }
    theLog << logDebug << "rawPdf: found first xref table offset" << logEnd;
    startXref = off;

    std::set<int32_t> seen;
    int32_t result = 0;
    for (;;) {
        if (off < 0 || off >= sz) {
            theLog << logError << "rawPdf: cross-reference offset outside the data: " << off << logEnd;
            return PDFPARSE_ERROR;
        }
        if (!seen.insert(off).second) {
            theLog << logError << "rawPdf: cross-reference chain loops at: " << off << logEnd;
            return PDFPARSE_ERROR;
        }
        const char* p = data() + off;
        // Each section is read as what it is, a table or a stream.
        bool isTable = end() - p >= 4 && std::memcmp(p, "xref", 4) == 0;
        theLog << logDebug << "rawPdf: reading trailer at: " << off << logEnd;
        int32_t prev;
        if (isTable) {
            const char* t = findKeyword(p, "trailer", 0);
            prev = t ? readTrailer(t, false) : PDFPARSE_ERROR;
        } else {
            prev = readTrailer(p, true);
        }
        if (prev < 0) {
            theLog << logError << "rawPdf: reading trailer at: " << off << " failed" << logEnd;
            return prev;
        }
        theLog << logDebug << "rawPdf: reading xref table at: " << off << logEnd;
        result = isTable ? readXrefTable(p) : readXrefStream(sectionStart);
        if (result != 0) {
            theLog << logError << "rawPdf: reading xref table at: " << off << " failed with " << result << logEnd;
            return result;
        }
        if (prev == 0) break;
        off = prev;
    }
    theLog << logDebug << "rawPdf: parsing xref table complete" << logEnd;
    return 0;
}

int32_t rawPdf::readTrailer(const char* q, bool stream) {
    bool isTrailer = end() - q >= 7 && std::memcmp(q, "trailer", 7) == 0;
    const char* dEnd = isTrailer ? dictEnd(q, end()) : findKeyword(q, "stream", 0);
    auto key = [&](const char* k) -> const char* { return dEnd ? scan::find(q, dEnd, k) : nullptr; };
    int32_t prev = 0;

    const char* k = key("/Size");
    if (k && count == -1) {
        // "/%*s %ld"
        const char* p = k + 1;
        const char* s = p;
        while (p < dEnd && !isSpace(*p)) ++p;
        int32_t n = -1;
        if (p == s || !readInt(p, dEnd, n) || n <= 0 || n > sz) return PDFPARSE_ERROR;
        count = n;
        strmCount = n;
        try {
            table.assign(static_cast<size_t>(n), xrefEntry());
        } catch (const std::bad_alloc&) {
            return PDFMEMORY_ERROR;
        }
        if (key("/Encrypt")) isEncrypted = true;
        if (const char* i = key("/Info")) {
            int32_t a, b;
            if (readRefAfter(i, dEnd, a, b)) { infoNum = a; infoGen = b; }
        }
        if (const char* i = key("/ID")) {
            const char* open = static_cast<const char*>(std::memchr(i, '[', static_cast<size_t>(dEnd - i)));
            const char* close = open ? arrayEnd(open, dEnd) : nullptr;
            if (close) {
                id.assign(i, static_cast<size_t>(close + 1 - i));
                hasId = true;
            }
        }
        newestStream = stream;
    } else if (count == -1) {
        return PDFPARSE_ERROR;
    }

    if (stream) {
        const char* t = key("/Type");
        if (!t || !scan::find(t, dEnd, "/XRef")) return PDFXREFSTREAM_ERROR;
        strmMode = true;
        const char* w = key("/W");
        const char* open = w ? static_cast<const char*>(std::memchr(w, '[', static_cast<size_t>(dEnd - w))) : nullptr;
        int32_t a, b, c;
        const char* p = open ? open + 1 : nullptr;
        if (!p || !readInt(p, dEnd, a) || !readInt(p, dEnd, b) || !readInt(p, dEnd, c))
            return PDFXREFSTREAM_ERROR;
        // Fields wider than 4 bytes cannot hold our 32-bit offsets.
        if (a < 0 || a > 4 || b < 1 || b > 4 || c < 0 || c > 4) return PDFXREFSTREAM_ERROR;
        W0 = static_cast<int16_t>(a);
        W1 = static_cast<int16_t>(b);
        W2 = static_cast<int16_t>(c);
        sectionStart = q;
        if (const char* ix = key("/Index")) {
            const char* br = static_cast<const char*>(std::memchr(ix, '[', static_cast<size_t>(dEnd - ix)));
            if (!br) return PDFINDEX_ERROR;
            indexText = br + 1;
        } else {
            const char* s = key("/Size");
            int32_t n;
            if (!s || !readValueAfter(s, dEnd, n)) return PDFXREFSTREAM_ERROR;
            strmCount = n;
            indexText = nullptr;
        }
        if (const char* l = key("/Length")) {
            int32_t n;
            if (!readValueAfter(l, dEnd, n)) return PDFXREFSTREAM_ERROR;
        }
    }
    if (const char* p = key("/Prev")) {
        int32_t n;
        if (readValueAfter(p, dEnd, n)) prev = n;
    }
    if (const char* r = key("/Root"); r && rootNum == -1) {
        int32_t a, b;
        if (readRefAfter(r, dEnd, a, b)) { rootNum = a; rootGen = b; }
    }
    return (count != -1 && rootNum != -1) ? prev : PDFPARSE_ERROR;
}

bool rawPdf::storeEntry(int32_t number, int64_t offset, int64_t generation, char type) {
    if (number < 0 || number >= count) return true;  // outside the table: skipped
    xrefEntry& e = table[static_cast<size_t>(number)];
    if (e.type != 'x') return true;
    if (type == 'n' && (offset < 0 || offset >= sz)) return false;
    if ((type == 'n' || type == 'c') && (offset > INT32_MAX || generation > INT32_MAX || generation < 0))
        return false;
    if (type == 'f') { offset = 0; generation = 0; }
    e.offset = static_cast<int32_t>(offset);
    e.generation = static_cast<int32_t>(generation);
    e.type = type;
    return true;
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
            if (!storeEntry(first, a, b, c)) return PDFPARSE_ERROR;
            ++first;
            --remaining;
            q = end() - q < 20 ? end() : q + 20;
        } else {
            inTable = false;
        }
        if (k <= 1 || !inTable || first >= count) break;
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

// Splits at space, CR and LF (and tabs) and reads each token with "%d".
struct Tokens {
    const char* p;
    const char* e;
    bool next(int32_t& v) {
        while (p < e && isSpace(*p)) ++p;
        if (p >= e) return false;
        const char* s = p;
        while (p < e && !isSpace(*p)) ++p;
        const char* r = s;
        return readInt(r, p, v);
    }
    bool more() {
        while (p < e && isSpace(*p)) ++p;
        return p < e;
    }
};

int32_t inflateData(const unsigned char* in, size_t n, size_t limit, std::string& out) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return PDFSTREAM_ERROR;
    out.clear();
    size_t cap = std::min<size_t>(limit, std::max<size_t>(n * 10, 4096));
    out.resize(cap);
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(&out[zs.total_out]);
        zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
        rc = inflate(&zs, Z_FINISH);
        if (rc == Z_STREAM_END) break;
        if ((rc == Z_BUF_ERROR || rc == Z_OK) && zs.avail_out == 0 && out.size() < limit) {
            out.resize(std::min(limit, out.size() * 2));
            continue;
        }
        inflateEnd(&zs);
        out.clear();
        return PDFSTREAM_ERROR;
    }
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return 0;
}

int32_t applyPredictor(const char* dict, const char* dictEnd, std::string& data) {
    int32_t predictor = 0, columns = 0;
    if (const char* k = scan::find(dict, dictEnd, "/Predictor"))
        if (!readValueAfter(k, dictEnd, predictor)) return PDFSTREAM_ERROR;
    if (const char* k = scan::find(dict, dictEnd, "/Columns"))
        if (!readValueAfter(k, dictEnd, columns)) return PDFSTREAM_ERROR;
    if (predictor <= 1) return 0;
    if (predictor == 2) return PDFSTREAM_ERROR;
    if (predictor < 10) return PDFSTREAM_ERROR;  // no data
    if (predictor != 10 && predictor != 12) return PDFPREDICTOR_ERROR;
    size_t cols = static_cast<size_t>(columns);
    size_t rows = data.size() / (cols + 1);
    std::string out(rows * cols, '\0');
    for (size_t r = 0; r < rows; ++r) {
        const char* src = data.data() + r * (cols + 1) + 1;
        char* dst = &out[r * cols];
        for (size_t i = 0; i < cols; ++i) {
            unsigned char v = static_cast<unsigned char>(src[i]);
            if (predictor == 12 && r > 0) v = static_cast<unsigned char>(v + static_cast<unsigned char>(out[(r - 1) * cols + i]));
            dst[i] = static_cast<char>(v);
        }
    }
    data.swap(out);
    return 0;
}

} // namespace

int32_t rawPdf::decodeStream(const char* p, size_t n, std::string& out) {
    out.clear();
    const char* e = p + n;
    const char* s = scan::find(p, e, "stream");
    if (!s) return PDFFORMAT_ERROR;
    const char* lk = scan::find(p, s, "/Length");
    int32_t len = 0;
    if (!lk || !readValueAfter(lk, s, len)) return PDFFORMAT_ERROR;
    const char* d = s + 6;
    while (d < e && (*d == '\r' || *d == '\n')) ++d;
    if (len > e - d) return PDFFORMAT_ERROR;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(d);
    if (const char* f = scan::find(p, s, "/Filter")) {
        const char* name = static_cast<const char*>(std::memchr(f + 1, '/', static_cast<size_t>(s - f - 1)));
        if (!name || s - name < 12 || std::memcmp(name, "/FlateDecode", 12) != 0) return PDFSTREAM_ERROR;
        int32_t st = inflateData(in, static_cast<size_t>(len), static_cast<size_t>(len) * 160, out);
        if (st != 0) return st;
        return applyPredictor(p, s, out);
    }
    out.assign(d, static_cast<size_t>(len));
    return 0;
}

int32_t rawPdf::readXrefStream(const char* s) {
    const char* e = scan::find(s, end(), "endstream");
    if (!e) return PDFFORMAT_ERROR;
    std::string dec;
    int32_t st = decodeStream(s, static_cast<size_t>(e - s), dec);
    if (st != 0) return st;
    if (dec.empty()) return 0;

    Tokens tok{nullptr, nullptr};
    int32_t first = 0, n = strmCount;
    if (indexText) {
        const char* close = static_cast<const char*>(std::memchr(indexText, ']', static_cast<size_t>(e - indexText)));
        if (!close) return PDFINDEX_ERROR;
        const char* d = indexText;
        while (d < close && !isDigit(*d)) ++d;
        tok = Tokens{d, close};
        if (!tok.next(first) || !tok.next(n)) return PDFINDEX_ERROR;
    }
    if (first < 0 || n < 0) return PDFINDEX_ERROR;
    const int64_t width = W0 + W1 + W2;
    const int64_t have = static_cast<int64_t>(dec.size());
    if (have < n * width) return PDFXREFDATA_ERROR;
    const unsigned char* rows = reinterpret_cast<const unsigned char*>(dec.data());
    int64_t r = 0;
    for (;;) {
        for (int64_t i = first; i < int64_t(first) + n; ++i) {
            if ((r + 1) * width > have) return PDFXREFDATA_ERROR;
            const unsigned char* row = rows + r * width;
            if (i < count && table[static_cast<size_t>(i)].type == 'x') {
                uint32_t f1 = bigEndian(row, W0);
                uint32_t f2 = bigEndian(row + W0, W1);
                uint32_t f3 = bigEndian(row + W0 + W1, W2);
                char type = W0 == 0 ? 'n' : f1 == 0 ? 'f' : f1 == 1 ? 'n' : f1 == 2 ? 'c' : 'x';
                if (type != 'x' && !storeEntry(static_cast<int32_t>(i), f2, f3, type)) return PDFPARSE_ERROR;
            }
            ++r;
        }
        if (!indexText || !tok.more()) return 0;
        if (!tok.next(first) || !tok.next(n) || first < 0 || n < 0) return PDFINDEX_ERROR;
    }
}

bool rawPdf::readPlainObject(int32_t offset, std::string& out) const {
    if (offset < 0 || offset >= sz) return false;
    const char* p = data() + offset;
    while (p < end() && *p != '<' && *p != '[') ++p;
    if (p >= end()) return false;
    const char* start = p;
    if (const char* e = findKeyword(start, "endobj", 0)) {
        out.assign(start, static_cast<size_t>(e - start));
        out += "endobj\r\n";
        return true;
    }
    const char* bound = nextObjectStart(start);
    const char* kw = scan::find(start, bound, "stream");
    if (!kw || end() - kw < 8) return false;
    const char* s = kw + 8;
    if (const char* t = scan::find(start, s, "/Type")) {
        const char* nm = static_cast<const char*>(std::memchr(t + 1, '/', static_cast<size_t>(s - t - 1)));
        if (!nm || s - nm < 7 || std::memcmp(nm, "/ObjStm", 7) != 0) return false;
    }
    const char* l = scan::find(start, s, "/Length");
    int32_t len = 0;
    if (!l || !readValueAfter(l, s, len) || len > end() - s) return false;
    out.assign(start, static_cast<size_t>(s + len - start));
    out += "\r\nendstream\r\nendobj\r\n";
    return true;
}

bool rawPdf::readFromObjectStream(const xrefEntry& entry, int32_t number, std::string& out) const {
    int32_t stm = entry.offset;
    if (stm < 0 || stm >= count || table[static_cast<size_t>(stm)].type != 'n') return false;
    std::string text;
    if (!readPlainObject(table[static_cast<size_t>(stm)].offset, text)) return false;
    const char* t = text.data();
    const char* te = t + text.size();
    const char* kw = scan::find(t, te, "stream");
    if (!kw) return false;
    const char* s8 = te - kw < 8 ? te : kw + 8;
    int32_t firstOff = 0, n = 0;
    if (const char* k = scan::find(t, s8, "/First"))
        if (!readValueAfter(k, s8, firstOff)) return false;
    if (const char* k = scan::find(t, s8, "/N"))
        if (!readValueAfter(k, s8, n)) return false;
    std::string dec;
    if (decodeStream(t, text.size(), dec) != 0 || dec.empty()) return false;
    const int64_t len = static_cast<int64_t>(dec.size());
    if (firstOff > len) return false;
    // Pairs are read from the header only, before /First.
    Tokens tok{dec.data(), dec.data() + firstOff};
    for (int32_t i = 0; i < n; ++i) {
        int32_t num, off;
        if (!tok.next(num) || !tok.next(off)) return false;
        if (num != number) continue;
        int64_t b = int64_t(firstOff) + off;
        int64_t e = len;
        int32_t nextNum, nextOff;
        if (i + 1 < n && tok.next(nextNum) && tok.next(nextOff)) e = int64_t(firstOff) + nextOff;
        if (off < 0 || b > len || e > len || e < b) return false;
        const char* ob = dec.data() + b;
        const char* oe = dec.data() + e;
        while (ob < oe && isSpace(*ob)) ++ob;
        out.assign(ob, static_cast<size_t>(oe - ob));
        return true;
    }
    return false;
}

bool rawPdf::readObjectText(int32_t number, std::string& out) const {
    if (number < 0 || number >= count || table.empty()) return false;
    const xrefEntry& e = table[static_cast<size_t>(number)];
    if (e.type == 'n') return readPlainObject(e.offset, out);
    if (e.type == 'c') return readFromObjectStream(e, number, out);
    return false;
}

std::unique_ptr<pdfObject> rawPdf::getObject(int32_t number) const {
    std::string text;
    if (!readObjectText(number, text) || text.size() > INT32_MAX) return nullptr;
    auto obj = std::make_unique<pdfObject>(static_cast<int32_t>(text.size()));
    obj->append(text.data(), static_cast<int32_t>(text.size()));
    return obj;
}

} // namespace Tarvik::qseal
