#include "pdf/PdfUpdate.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pdf/PdfStatus.h"
#include "pdf/RawPdf.h"
#include "support/Format.h"
#include "support/Log.h"

namespace Tarvik::qseal {

namespace {

using Tarvik::fmt;

void putBigEndian(std::string& out, uint32_t v, int w) {
    for (int i = w - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A cross-reference stream's /Index (runs of consecutive numbers) and its rows of the
// given type, for entries in ascending order.
template <class E>
void streamRows(const std::vector<E>& entries, uint32_t type, int w0, int w1, int w2, std::string& index,
                std::string& rows) {
    for (size_t i = 0; i < entries.size();) {
        size_t j = i + 1;
        while (j < entries.size() && entries[j].number == entries[j - 1].number + 1) ++j;
        index += fmt("%d %d ", entries[i].number, static_cast<int>(j - i));
        i = j;
    }
    for (const E& e : entries) {
        putBigEndian(rows, type, w0);
        putBigEndian(rows, static_cast<uint32_t>(e.offset), w1);
        putBigEndian(rows, static_cast<uint32_t>(e.generation), w2);
    }
}

int16_t bytesFor(int64_t v) { return v > 16777215 ? 4 : v > 65535 ? 3 : v > 255 ? 2 : 1; }

int64_t defaultFirstNew(const rawPdf& raw) {
    return std::max<int64_t>(raw.entryCount(), static_cast<int64_t>(raw.entries().size()));
}

} // namespace

pdfUpdate::pdfUpdate(const rawPdf& raw, int32_t reserve, int64_t first)
    : prev(raw.startxref()), rootNum(raw.rootNumber()), rootGen(raw.rootGeneration()), infoNum(raw.infoNumber()),
      infoGen(raw.infoGeneration()), id(raw.idText()), writeStream(raw.newestIsStream()), W0(raw.w0()),
      W1(raw.w1()), W2(raw.w2()), inSize(raw.size()), curOffset(raw.size()) {
    if (first < 0) first = defaultFirstNew(raw);
    // Room for the few new objects and the stream object behind them.
    firstNew = first > kMaxObjectNumber ? -1 : static_cast<int32_t>(first);
    nextNum = firstNew;
    buf.reserve(static_cast<size_t>(std::max(reserve, 0)));
    // The update starts on a line of its own: after a last line without its end
    // (a comment, say) the first object's header would not count as one.
    const char last = raw.size() > 0 && raw.data() ? raw.data()[raw.size() - 1] : '\n';
    if (last != '\n' && last != '\r') put("\n", 1);
    if (!writeStream) {
        const std::vector<xrefEntry>& table = raw.entries();
        for (size_t n = 0; n < table.size() && n <= static_cast<size_t>(kMaxObjectNumber); ++n)
            if (table[n].type == 'c') compressed.push_back(Entry{static_cast<int32_t>(n), table[n].offset, table[n].generation});
    }
}

int32_t pdfUpdate::put(const char* p, size_t n) {
    if (curOffset + static_cast<int64_t>(n) >= INT32_MAX) {
        theLog << logError << "PdfTools: the update does not fit 32-bit offsets" << logEnd;
        return PDFOFFSET_ERROR;
    }
    buf.insert(buf.end(), p, p + n);
    curOffset += static_cast<int64_t>(n);
    return 0;
}

int32_t pdfUpdate::addReplacedObject(const std::string& text, int32_t number, int32_t generation) {
    if (number < 0 || generation < 0 || generation > 65535) return PDFOBJNUM_ERROR;
    for (const Entry& e : replaced)
        if (e.number == number) {
            theLog << logError << "PdfTools: object " << number << " would be written twice" << logEnd;
            return PDFOBJNUM_ERROR;
        }
    const int32_t at = static_cast<int32_t>(curOffset);
    int32_t st = put(text.data(), text.size());
    if (st != 0) return st;
    replaced.push_back(Entry{number, at, generation});
    return 0;
}

int32_t pdfUpdate::addReplacedObject(const pdfObject& object, int32_t number, int32_t generation) {
    return addReplacedObject(std::string(object.data(), static_cast<size_t>(object.length())), number, generation);
}

int32_t pdfUpdate::addNewObject(const std::string& text, int32_t number) {
    if (firstNew < 0 || number != nextNum || nextNum >= kMaxObjectNumber) return PDFOBJNUM_ERROR;
    const int32_t at = static_cast<int32_t>(curOffset);
    int32_t st = put(text.data(), text.size());
    if (st != 0) return st;
    added.push_back(Entry{number, at, 0});
    ++nextNum;
    return 0;
}

int32_t pdfUpdate::addNewObject(const pdfObject& object, int32_t number) {
    return addNewObject(std::string(object.data(), static_cast<size_t>(object.length())), number);
}

int32_t pdfUpdate::finishUpdate() {
    if (buf.empty()) return 0;
    int32_t st = writeStream ? finishStream() : finishTable();
    if (st != 0) return st;
    tot = static_cast<int32_t>(buf.size());
    if (byteRangePos > 0) return patchByteRange();
    return 0;
}

// Every entry of the section in ascending order (subsections must not overlap).
std::vector<pdfUpdate::Entry> pdfUpdate::sortedEntries() const {
    std::vector<Entry> all(replaced);
    all.insert(all.end(), added.begin(), added.end());
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
    return all;
}

int32_t pdfUpdate::writeCompressedList(int64_t& at) {
    std::vector<Entry> listed;
    for (const Entry& c : compressed)
        if (std::none_of(replaced.begin(), replaced.end(), [&](const Entry& r) { return r.number == c.number; }))
            listed.push_back(c);
    if (listed.empty()) return 0;
    if (firstNew < 0 || nextNum >= kMaxObjectNumber) return PDFOBJNUM_ERROR;
    int32_t maxStream = 0, maxIndex = 0;
    for (const Entry& e : listed) {
        maxStream = std::max(maxStream, e.offset);
        maxIndex = std::max(maxIndex, e.generation);
    }
    const int16_t w1 = bytesFor(maxStream), w2 = bytesFor(maxIndex);
    std::string index, rows;
    streamRows(listed, 2, 1, w1, w2, index, rows);
    const int32_t number = nextNum;
    at = curOffset;
    std::string s = fmt("%d 0 obj\r\n<</Type/XRef/Size %d/W[1 %d %d]/Index[", number, number + 1, w1, w2);
    s += index;
    s += fmt("]/Length %d>>stream\r\n", static_cast<int>(rows.size()));
    s += rows;
    s += "\r\nendstream\r\nendobj\r\n";
    if (int32_t st = put(s.data(), s.size()); st != 0) return st;
    added.push_back(Entry{number, static_cast<int32_t>(at), 0});
    ++nextNum;
    return 0;
}

int32_t pdfUpdate::finishTable() {
    // A hybrid input stays hybrid: the objects in its object streams are listed again.
    int64_t stm = -1;
    if (int32_t st = writeCompressedList(stm); st != 0) return st;
    const int64_t x = curOffset;
    std::vector<Entry> all = sortedEntries();
    std::string s = "xref\r\n";
    for (size_t i = 0; i < all.size();) {
        size_t j = i + 1;
        while (j < all.size() && all[j].number == all[j - 1].number + 1) ++j;
        s += fmt("%d %d\r\n", all[i].number, static_cast<int>(j - i));
        for (size_t k = i; k < j; ++k) s += fmt("%010d %05d n\r\n", all[k].offset, all[k].generation);
        i = j;
    }
    s += fmt("trailer\r\n<</Size %d/Root %d %d R/Prev %d", nextNum, rootNum, rootGen, prev);
    if (infoNum != -1) s += fmt("/Info %d %d R", infoNum, infoGen);
    if (stm >= 0) s += fmt("/XRefStm %lld", static_cast<long long>(stm));
    if (id) s += *id;
    s += fmt(">>\r\nstartxref\r\n%lld\r\n", static_cast<long long>(x));
    s += "%%EOF\r\n";
    return put(s.data(), s.size());
}

int32_t pdfUpdate::finishStream() {
    const int64_t x = curOffset;
    if (nextNum >= kMaxObjectNumber) return PDFOBJNUM_ERROR;
    const int32_t N = nextNum;
    // The offset field must hold the largest offset, the stream's own; the
    // generation field the largest generation.
    int16_t w1 = std::max<int16_t>(W1, bytesFor(x));
    int32_t maxGen = 0;
    for (const Entry& e : replaced) maxGen = std::max(maxGen, e.generation);
    int16_t w2 = maxGen == 0 ? W2 : std::max<int16_t>(W2, bytesFor(maxGen));
    int16_t w0 = W0;

    std::vector<Entry> all = sortedEntries();
    all.push_back(Entry{N, static_cast<int32_t>(x), 0});
    std::string index, rows;
    streamRows(all, 1, w0, w1, w2, index, rows);

    std::string s = fmt("%d 0 obj\r\n<<", N);
    s += fmt("/Type/XRef/W[%d %d %d]/Index[", w0, w1, w2);
    s += index;
    s += fmt("]/Length %d", static_cast<int>(rows.size()));
    s += fmt("/Size %d/Root %d %d R/Prev %d", N + 1, rootNum, rootGen, prev);
    if (infoNum != -1) s += fmt("/Info %d %d R", infoNum, infoGen);
    if (id) s += *id;
    s += ">>stream\r\n";
    s += rows;
    s += fmt("\r\nendstream\r\nendobj\r\nstartxref\r\n%lld\r\n", static_cast<long long>(x));
    s += "%%EOF\r\n";
    int32_t st = put(s.data(), s.size());
    if (st != 0) return st;
    W1 = w1;
    W2 = w2;
    added.push_back(Entry{N, static_cast<int32_t>(x), 0});
    ++nextNum;
    return 0;
}

int32_t pdfUpdate::patchByteRange() {
    const int64_t c = contentsPos;
    const int64_t S = int64_t(inSize) + tot;
    const int64_t second = c + gapSize;
    const int64_t tail = S - second;
    const int64_t at = int64_t(byteRangePos) - inSize;
    if (c < 0 || tail < 0 || c > 9999999999LL || second > 9999999999LL || tail > 9999999 || at < 0 ||
        at + 31 > static_cast<int64_t>(buf.size())) {
        theLog << logError << "PdfTools: /ByteRange values do not fit their fields" << logEnd;
        return PDFOFFSET_ERROR;
    }
    char tmp[40];
    int n = std::snprintf(tmp, sizeof tmp, "0 %10lld %10lld %7lld", static_cast<long long>(c),
                          static_cast<long long>(second), static_cast<long long>(tail));
    if (n != 31) {
        theLog << logError << "PdfTools: /ByteRange values do not fit their fields" << logEnd;
        return PDFOFFSET_ERROR;
    }
    std::memcpy(buf.data() + at, tmp, 31);
    return 0;
}

} // namespace Tarvik::qseal
