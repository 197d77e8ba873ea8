#include "pdf/PdfSyntax.h"

#include <cstring>

namespace Tarvik::qseal::syntax {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An unsigned integer token ending at a delimiter, white space or the end.
bool plainUnsigned(const char*& p, const char* end, int64_t& v) {
    const char* q = p;
    v = 0;
    if (q >= end || !isDigit(*q)) return false;
    while (q < end && isDigit(*q)) {
        if (v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (*q - '0');
        ++q;
    }
    if (q < end && !isWhite(*q) && !isDelimiter(*q)) return false;
    p = q;
    return true;
}

const char* literalEnd(const char* p, const char* end) {
    int depth = 0;
    for (; p < end; ++p) {
        if (*p == '\\') {
            ++p;
            continue;
        }
        if (*p == '(') ++depth;
        else if (*p == ')' && --depth == 0) return p + 1;
    }
    return nullptr;
}

bool readAt(const char*& p, const char* end, Value& out, RefSink* refs, int depth);

bool readContainer(const char*& p, const char* end, Value& out, RefSink* refs, int depth, bool dict) {
    if (depth >= kMaxDepth) return false;
    const char* start = p;
    p += dict ? 2 : 1;
    size_t n = 0;
    for (;;) {
        p = skipWhite(p, end);
        if (p >= end) return false;
        if (dict && *p == '>') {
            if (end - p < 2 || p[1] != '>' || n % 2 != 0) return false;
            p += 2;
            break;
        }
        if (!dict && *p == ']') {
            ++p;
            break;
        }
        Value v;
        if (!readAt(p, end, v, refs, depth + 1)) return false;
        if (dict && n % 2 == 0 && v.kind != Kind::Name) return false;
        ++n;
    }
    out.kind = dict ? Kind::Dict : Kind::Array;
    out.begin = start;
    out.end = p;
    return true;
}

bool readAt(const char*& p, const char* end, Value& out, RefSink* refs, int depth) {
    p = skipWhite(p, end);
    if (p >= end) return false;
    const char c = *p;
    out = Value();
    out.begin = p;
    if (c == '(') {
        const char* e = literalEnd(p, end);
        if (!e) return false;
        out.kind = Kind::String;
        p = out.end = e;
        return true;
    }
    if (c == '<') {
        if (end - p >= 2 && p[1] == '<') return readContainer(p, end, out, refs, depth, true);
        const char* q = p + 1;
        while (q < end && *q != '>') {
            if (hexValue(*q) < 0 && !isWhite(*q)) return false;
            ++q;
        }
        if (q >= end) return false;
        out.kind = Kind::HexString;
        p = out.end = q + 1;
        return true;
    }
    if (c == '[') return readContainer(p, end, out, refs, depth, false);
    if (c == '/') {
        const char* q = p + 1;
        while (q < end && !isWhite(*q) && !isDelimiter(*q)) ++q;
        out.kind = Kind::Name;
        p = out.end = q;
        return true;
    }
    if (c == ')' || c == '>' || c == ']' || c == '{' || c == '}') return false;
    // A number, a reference or a keyword.
    const char* q = p;
    while (q < end && !isWhite(*q) && !isDelimiter(*q)) ++q;
    out.end = q;
    const char* t = p;
    bool sign = *t == '+' || *t == '-';
    if (sign) ++t;
    bool digits = false, dot = false, number = t < q;
    for (const char* d = t; d < q; ++d) {
        if (isDigit(*d)) digits = true;
        else if (*d == '.' && !dot) dot = true;
        else number = false;
    }
    if (number && digits) {
        if (!dot && !sign) {
            int64_t v = 0;
            const char* r = p;
            if (!plainUnsigned(r, end, v)) {
                out.kind = Kind::Real;  // too long for an integer
                p = q;
                return true;
            }
            out.kind = Kind::Integer;
            out.number = v;
            // "n g R"
            const char* g = skipWhite(q, end);
            int64_t gen = 0;
            if (g > q && plainUnsigned(g, end, gen)) {
                const char* r2 = skipWhite(g, end);
                if (r2 > g && r2 < end && *r2 == 'R' && (r2 + 1 == end || isWhite(r2[1]) || isDelimiter(r2[1])) &&
                    gen <= INT32_MAX) {
                    out.kind = Kind::Ref;
                    out.generation = static_cast<int32_t>(gen);
                    out.end = r2 + 1;
                    p = out.end;
                    if (refs && v > refs->highest) refs->highest = v;
                    return true;
                }
            }
            p = q;
            return true;
        }
        if (!dot) {
            int64_t v = 0;
            const char* r = t;
            out.kind = Kind::Integer;
            if (plainUnsigned(r, end, v)) out.number = *p == '-' ? -v : v;
            else out.kind = Kind::Real;
            p = q;
            return true;
        }
        out.kind = Kind::Real;
        p = q;
        return true;
    }
    const size_t n = static_cast<size_t>(q - p);
    if (n == 4 && std::memcmp(p, "null", 4) == 0) out.kind = Kind::Null;
    else if ((n == 4 && std::memcmp(p, "true", 4) == 0) || (n == 5 && std::memcmp(p, "false", 5) == 0))
        out.kind = Kind::Bool;
    else
        out.kind = Kind::Keyword;
    p = q;
    return true;
}

} // namespace

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

bool isDelimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}

const char* skipWhite(const char* p, const char* end) {
    while (p < end) {
        if (isWhite(*p)) {
            ++p;
        } else if (*p == '%') {
            while (p < end && *p != '\r' && *p != '\n') ++p;
        } else {
            break;
        }
    }
    return p;
}

namespace {

// The values between a container's brackets, one after another.
bool values(const char* p, const char* end, std::vector<Value>& out) {
    out.clear();
    for (;;) {
        p = skipWhite(p, end);
        if (p >= end) return true;
        Value v;
        if (!readAt(p, end, v, nullptr, 1)) return false;
        out.push_back(v);
    }
}

} // namespace

bool readValue(const char*& p, const char* end, Value& out, RefSink* refs) {
    if (!p || !end || p > end) return false;
    const char* q = p;
    if (!readAt(q, end, out, refs, 0)) return false;
    p = q;
    return true;
}

bool entries(const Value& dict, std::vector<Entry>& out) {
    out.clear();
    std::vector<Value> vs;
    if (dict.kind != Kind::Dict || !values(dict.begin + 2, dict.end - 2, vs) || vs.size() % 2 != 0) return false;
    for (size_t i = 0; i < vs.size(); i += 2) {
        if (vs[i].kind != Kind::Name) return false;
        out.push_back(Entry{vs[i], vs[i + 1]});
    }
    return true;
}

bool lookup(const Value& dict, const char* key, Value& out) {
    std::vector<Entry> es;
    if (!entries(dict, es)) return false;
    for (const Entry& e : es)
        if (nameIs(e.key, key)) {
            out = e.value;
            return true;
        }
    return false;
}

bool elements(const Value& array, std::vector<Value>& out) {
    return array.kind == Kind::Array && values(array.begin + 1, array.end - 1, out);
}

std::string nameText(const Value& v) {
    std::string out;
    if (v.kind != Kind::Name) return out;
    const char* p = v.begin + 1;
    while (p < v.end) {
        char c = *p++;
        if (c == '#' && v.end - p >= 2 && hexValue(p[0]) >= 0 && hexValue(p[1]) >= 0) {
            c = static_cast<char>(hexValue(p[0]) * 16 + hexValue(p[1]));
            p += 2;
        }
        out.push_back(c);
    }
    return out;
}

bool nameIs(const Value& v, const char* name) { return v.kind == Kind::Name && nameText(v) == name; }

bool readObjectHeader(const char*& p, const char* end, int64_t& number, int64_t& generation) {
    const char* q = skipWhite(p, end);
    if (!plainUnsigned(q, end, number)) return false;
    q = skipWhite(q, end);
    if (!plainUnsigned(q, end, generation)) return false;
    q = skipWhite(q, end);
    if (end - q < 3 || std::memcmp(q, "obj", 3) != 0) return false;
    q += 3;
    if (q < end && !isWhite(*q) && !isDelimiter(*q)) return false;
    p = q;
    return true;
}

bool streamStart(const char* p, const char* end, const char*& data) {
    const char* q = skipWhite(p, end);
    if (end - q < 6 || std::memcmp(q, "stream", 6) != 0) return false;
    q += 6;
    // The keyword is followed by CR LF or LF (a lone CR is taken too).
    if (q < end && *q == '\r') ++q;
    if (q < end && *q == '\n') ++q;
    data = q;
    return true;
}

} // namespace Tarvik::qseal::syntax
