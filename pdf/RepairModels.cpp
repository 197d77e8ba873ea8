#include "pdf/RepairModels.h"

#include <algorithm>
#include <cstring>

#include "pdf/PdfSyntax.h"

namespace Tarvik::qseal::repair {

namespace {

// Object numbers a rebuilt table takes at most (the common implementation limit).
constexpr int64_t kMaxNumber = 8388607;
// How often a scan reports how far it has come.
constexpr size_t kReportEvery = size_t(1) << 20;

// The byte after "endstream" must end the keyword: "endstream\xF5" is another word.
bool endstreamAt(const char* e, const char* end) {
    return end - e >= 9 && std::memcmp(e, "endstream", 9) == 0 && (end - e == 9 || !syntax::isRegular(e[9]));
}

} // namespace

Scan tokenScan(const char* begin, const char* end, StreamEnd mode, const LengthOf& lengthOf, const Progress& progress) {
    Scan s;
    syntax::Lexer lx(begin, end);
    syntax::Token a, b;  // the two tokens before
    bool inObject = false;
    int nest = 0;
    const char* lengthAt = nullptr;
    const char* reported = begin;
    for (;;) {
        if (progress && static_cast<size_t>(lx.position() - reported) >= kReportEvery) {
            reported = lx.position();
            progress(reported);
        }
        if (!inObject) {
            // Between objects only headers count: junk there is passed over byte by byte.
            const char* q = syntax::skipWhite(lx.position(), end);
            if (q < end && (*q == '(' || *q == ')' || (*q == '<' && (end - q < 2 || q[1] != '<')))) {
                lx.seek(q + 1);
                a = b = syntax::Token();
                continue;
            }
        }
        const syntax::Token t = lx.next();
        if (t.kind == syntax::Tok::End) break;
        if (t.kind == syntax::Tok::Error) {
            if (t.end >= end) {
                // A string in an object that never closes: what follows, an update
                // included, is inside it for a repairing reader.
                s.damaged = true;
                s.damagedAt = t.begin - begin;
                break;
            }
            lx.seek(std::max(t.end, t.begin + 1));
            a = b = syntax::Token();
            continue;
        }
        if (t.is("obj") && a.kind == syntax::Tok::Integer && a.plain && b.kind == syntax::Tok::Integer && b.plain) {
            s.highest = std::max(s.highest, a.number);
            if (a.number <= kMaxNumber && b.number <= INT32_MAX) s.defs[a.number] = {a.begin - begin, b.number};
            inObject = true;
            nest = 0;
            lengthAt = nullptr;
        } else if (t.kind == syntax::Tok::DictOpen || t.kind == syntax::Tok::ArrayOpen) {
            ++nest;
        } else if (t.kind == syntax::Tok::DictClose || t.kind == syntax::Tok::ArrayClose) {
            --nest;
        } else if (inObject && nest == 1 && t.kind == syntax::Tok::Name && t.end - t.begin == 7 &&
                   std::memcmp(t.begin, "/Length", 7) == 0) {
            lengthAt = t.end;
        } else if (t.is("endobj")) {
            inObject = false;
        } else if (t.is("stream") && inObject) {
            const char* d = t.end;
            if (d < end && *d == '\r') ++d;
            if (d < end && *d == '\n') ++d;
            const char* after = nullptr;
            if (mode == StreamEnd::Length) {
                int64_t length = -1;
                syntax::Value v;
                const char* q = lengthAt;
                if (q && syntax::readValue(q, t.begin, v)) {
                    if (v.kind == syntax::Kind::Integer) length = v.number;
                    else if (v.kind == syntax::Kind::Ref && !(lengthOf && lengthOf(v.number, length))) length = -1;
                }
                if (length >= 0 && length <= end - d) {
                    const char* e = d + length;
                    while (e < end && syntax::isWhite(*e)) ++e;
                    if (endstreamAt(e, end)) after = e + 9;
                }
            }
            if (!after) {
                const char* e = syntax::findBytes(d, end, "endstream");
                if (!e) {
                    s.damaged = true;  // the rest is stream data
                    s.damagedAt = d - begin;
                    break;
                }
                after = e + 9;
            }
            lx.seek(after);
            inObject = true;
            a = b = syntax::Token();
            continue;
        }
        a = b;
        b = t;
    }
    if (progress) progress(nullptr);
    return s;
}

namespace {

// One line as the line reader cuts it: its bytes up to the first NUL, and where the
// next line begins (a cut at 255 bytes leaves the line end for the next line).
struct Line {
    const char* b;
    const char* e;
    const char* next;
};

constexpr ptrdiff_t kLineBytes = 255;

Line lineAt(const char* p, const char* end) {
    const char* stop = p + std::min<ptrdiff_t>(kLineBytes, end - p);
    const char* q = p;
    while (q < stop && *q != '\n' && *q != '\r') ++q;
    Line l{p, q, q};
    if (q < stop) {
        if (*q == '\r' && q + 1 < end && q[1] == '\n') ++q;
        l.next = q + 1;
    }
    if (const void* nul = std::memchr(p, 0, static_cast<size_t>(l.e - p))) l.e = static_cast<const char*>(nul);
    return l;
}

bool cSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Digits at p (within the line) as a number; false when there are none or too many.
bool number(const char*& p, const char* e, int64_t& v) {
    if (p >= e || !digit(*p)) return false;
    v = 0;
    bool fits = true;
    while (p < e && digit(*p)) {
        if (v > (INT32_MAX - 9) / 10) fits = false;
        else v = v * 10 + (*p - '0');
        ++p;
    }
    return fits;
}

} // namespace

Scan lineScan(const char* begin, const char* end, const Progress& progress) {
    Scan s;
    const char* reported = begin;
    for (const char* p = begin; p < end;) {
        if (progress && static_cast<size_t>(p - reported) >= kReportEvery) {
            reported = p;
            progress(reported);
        }
        Line l = lineAt(p, end);
        p = l.next;
        const char* q = l.b;
        while (q < l.e && (*q == ' ' || *q == '\t' || *q == '\f')) ++q;
        const char* start = q;
        int64_t num = 0, gen = 0;
        if (!number(q, l.e, num) || num <= 0) continue;
        // After each number a space, or the line's end: the header goes on in the next line.
        bool header = true;
        for (int part = 0; part < 2 && header; ++part) {
            if (q < l.e && !cSpace(*q)) {
                header = false;
                break;
            }
            if (q >= l.e) {
                if (p >= end) {
                    header = false;
                    break;
                }
                l = lineAt(p, end);
                p = l.next;
                q = l.b;
            } else {
                ++q;
            }
            while (q < l.e && cSpace(*q)) ++q;
            if (part == 0 && !number(q, l.e, gen)) header = false;
        }
        if (!header || l.e - q < 3 || std::memcmp(q, "obj", 3) != 0) continue;
        s.highest = std::max(s.highest, num);
        if (num > kMaxNumber) continue;
        auto it = s.defs.find(num);
        if (it == s.defs.end() || gen >= it->second.generation) s.defs[num] = {start - begin, gen};
    }
    if (progress) progress(nullptr);
    return s;
}

} // namespace Tarvik::qseal::repair
