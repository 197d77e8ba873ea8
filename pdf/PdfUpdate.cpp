#include "pdf/PdfUpdate.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pdf/PdfStatus.h"
#include "pdf/RawPdf.h"
#include "pdf/Scan.h"
#include "support/Log.h"

namespace Tarvik::qseal {

namespace {

using scan::fmt;

void putBigEndian(std::string& out, uint32_t v, int w) {
    for (int i = w - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

} // namespace

pdfUpdate::pdfUpdate(const rawPdf& raw, int32_t capacity)
    : firstNew(raw.entryCount()), prev(raw.startxref()), rootNum(raw.rootNumber()),
      rootGen(raw.rootGeneration()), infoNum(raw.infoNumber()), infoGen(raw.infoGeneration()),
      id(raw.idText()), writeStream(raw.newestIsStream()), W0(raw.w0()), W1(raw.w1()), W2(raw.w2()),
      cap(capacity), inSize(raw.size()), buf(static_cast<size_t>(capacity) + 1, '\0'),
      curOffset(raw.size()), nextNum(raw.entryCount()) {}

void pdfUpdate::put(const char* p, size_t n) {
    std::memcpy(buf.data() + used, p, n);
    buf[static_cast<size_t>(used) + n] = '\0';
    used += static_cast<int32_t>(n);
    curOffset += static_cast<int64_t>(n);
}

int32_t pdfUpdate::addReplacedObject(const pdfObject& object, int32_t number, int32_t generation) {
    size_t n = static_cast<size_t>(object.length());
    if (!fits(n) || replacedCount >= maxReplaced) return PDFSPACE_ERROR;
    replaced[replacedCount++] = Entry{number, static_cast<int32_t>(curOffset), generation};
    put(object.data(), n);
    return 0;
}

int32_t pdfUpdate::addNewObject(const pdfObject& object, int32_t number) {
    if (number != nextNum) return PDFOBJNUM_ERROR;
    size_t n = static_cast<size_t>(object.length());
    if (!fits(n) || newCount >= maxNew) return PDFSPACE_ERROR;
    added[newCount++] = Entry{number, static_cast<int32_t>(curOffset), 0};
    put(object.data(), n);
    ++nextNum;
    return 0;
}

int32_t pdfUpdate::finishUpdate() {
    if (used == 0) return 0;
    int32_t st = writeStream ? finishStream() : finishTable();
    if (st != 0) return st;
    tot = used;
    if (byteRangePos > 0) return patchByteRange();
    return 0;
}

int32_t pdfUpdate::finishTable() {
    const int64_t x = curOffset;
    std::string s = "xref\r\n";
    for (uint16_t i = 0; i < replacedCount; ++i) {
        s += fmt("%d 1\r\n", replaced[i].number);
        s += fmt("%010d %05d n\r\n", replaced[i].offset, replaced[i].generation);
    }
    if (nextNum > firstNew) {
        s += fmt("%d %d\r\n", firstNew, nextNum - firstNew);
        for (uint16_t i = 0; i < newCount; ++i) s += fmt("%010d %05d n\r\n", added[i].offset, 0);
    }
    s += fmt("trailer\r\n<</Size %d/Root %d %d R/Prev %d", nextNum, rootNum, rootGen, prev);
    if (infoNum != -1) s += fmt("/Info %d %d R", infoNum, infoGen);
    if (id) s += *id;
    s += fmt(">>\r\nstartxref\r\n%lld\r\n", static_cast<long long>(x));
    s += "%%EOF\r\n";
    if (!fits(s.size())) {
        theLog << logError << "PdfTools: no room for the cross-reference section" << logEnd;
        return PDFSPACE_ERROR;
    }
    put(s.data(), s.size());
    return 0;
}

int32_t pdfUpdate::finishStream() {
    const int64_t x = curOffset;
    if (newCount >= maxNew) {
        theLog << logError << "PdfTools: no room for the cross-reference stream" << logEnd;
        return PDFSPACE_ERROR;
    }
    const int32_t N = nextNum;
    // The offset field must hold the largest offset, the stream's own.
    int16_t w1 = W1;
    int16_t need = x > 16777215 ? 4 : x > 65535 ? 3 : x > 255 ? 2 : 1;
    if (w1 < need) w1 = need;

    std::string index;
    for (uint16_t i = 0; i < replacedCount; ++i) index += fmt("%d 1 ", replaced[i].number);
    if (N > firstNew) index += fmt("%d %d ", firstNew, N - firstNew + 1);

    std::string rows;
    auto row = [&](int64_t off, int32_t gen) {
        putBigEndian(rows, 1, W0);
        putBigEndian(rows, static_cast<uint32_t>(off), w1);
        putBigEndian(rows, static_cast<uint32_t>(gen), W2);
    };
    for (uint16_t i = 0; i < replacedCount; ++i) row(replaced[i].offset, replaced[i].generation);
    for (uint16_t i = 0; i < newCount; ++i) row(added[i].offset, 0);
    row(x, 0);

    std::string s = fmt("%d 0 obj\r\n<<", N);
    s += fmt("/Type/XRef/W[%d %d %d]/Index[", W0, w1, W2);
    s += index;
    s += fmt("]/Length %d", static_cast<int>(rows.size()));
    s += fmt("/Size %d/Root %d %d R/Prev %d", N + 1, rootNum, rootGen, prev);
    if (infoNum != -1) s += fmt("/Info %d %d R", infoNum, infoGen);
    if (id) s += *id;
    s += ">>stream\r\n";
    s += rows;
    s += fmt("\r\nendstream\r\nendobj\r\nstartxref\r\n%lld\r\n", static_cast<long long>(x));
    s += "%%EOF\r\n";
    if (!fits(s.size())) {
        theLog << logError << "PdfTools: no room for the cross-reference stream" << logEnd;
        return PDFSPACE_ERROR;
    }
    W1 = w1;
    added[newCount++] = Entry{N, static_cast<int32_t>(x), 0};
    put(s.data(), s.size());
    ++nextNum;
    return 0;
}

int32_t pdfUpdate::patchByteRange() {
    const int64_t c = contentsPos;
    const int64_t S = int64_t(inSize) + tot;
    const int64_t second = c + kSigGapSize;
    const int64_t tail = S - second;
    const int64_t at = int64_t(byteRangePos) - inSize;
    if (c < 0 || tail < 0 || c > 9999999999LL || second > 9999999999LL || tail > 9999999 || at < 0 ||
        at + 31 > used) {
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
