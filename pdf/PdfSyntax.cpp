#include "pdf/PdfSyntax.h"

#include <cstring>
#include <unordered_set>

namespace Tarvik::qseal::syntax {

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

bool isDelimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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

const char* findBytes(const char* from, const char* end, const char* what, size_t n) {
    if (!from || !end || end < from || n == 0 || static_cast<size_t>(end - from) < n) return nullptr;
    const char* last = end - n;
    for (const char* p = from; p <= last;) {
        const void* hit = std::memchr(p, what[0], static_cast<size_t>(last - p) + 1);
        if (!hit) return nullptr;
        p = static_cast<const char*>(hit);
        if (std::memcmp(p, what, n) == 0) return p;
        ++p;
    }
    return nullptr;
}

const char* findBytes(const char* from, const char* end, const char* what) {
    return findBytes(from, end, what, std::strlen(what));
}

bool Token::is(const char* keyword) const {
    const size_t n = std::strlen(keyword);
    return kind == Tok::Keyword && static_cast<size_t>(end - begin) == n && std::memcmp(begin, keyword, n) == 0;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits in [p, q) as a non-negative value; false when it would not fit.
bool digitsValue(const char* p, const char* q, int64_t& v) {
    v = 0;
    for (; p < q; ++p) {
        if (v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (*p - '0');
    }
    return true;
}

// A run of regular characters: a number or a keyword.
void classify(Token& t) {
    const char* p = t.begin;
    const char* q = t.end;
    const bool sign = *p == '+' || *p == '-';
    const char* d = sign ? p + 1 : p;
    bool digits = false, dot = false, number = d < q;
    for (const char* c = d; c < q; ++c) {
        if (isDigit(*c)) digits = true;
        else if (*c == '.' && !dot) dot = true;
        else number = false;
    }
    if (!number || !digits) {
        t.kind = Tok::Keyword;
        return;
    }
    int64_t v = 0;
    if (dot || !digitsValue(d, q, v)) {
        t.kind = Tok::Real;  // a real, or digits too long for an integer
        return;
    }
    t.kind = Tok::Integer;
    t.number = *p == '-' ? -v : v;
    t.plain = !sign;
}

} // namespace

Token Lexer::next() {
    Token t;
    p_ = skipWhite(p_, end_);
    t.begin = p_;
    if (p_ >= end_) {
        t.kind = Tok::End;
        t.end = p_;
        return t;
    }
    const char c = *p_;
    auto done = [&](Tok k, const char* e) {
        t.kind = k;
        t.end = p_ = e;
        return t;
    };
    switch (c) {
    case '(': {
        int depth = 0;
        for (const char* q = p_; q < end_; ++q) {
            if (*q == '\\') {
                ++q;
                continue;
            }
            if (*q == '(') ++depth;
            else if (*q == ')' && --depth == 0) return done(Tok::String, q + 1);
        }
        return done(Tok::Error, end_);  // never closed: the rest of the data is inside it
    }
    case '<': {
        if (end_ - p_ >= 2 && p_[1] == '<') return done(Tok::DictOpen, p_ + 2);
        for (const char* q = p_ + 1; q < end_; ++q) {
            if (*q == '>') return done(Tok::HexString, q + 1);
            if (hexValue(*q) < 0 && !isWhite(*q)) return done(Tok::Error, q);
        }
        return done(Tok::Error, end_);
    }
    case '>':
        if (end_ - p_ >= 2 && p_[1] == '>') return done(Tok::DictClose, p_ + 2);
        return done(Tok::Error, p_ + 1);
    case '[': return done(Tok::ArrayOpen, p_ + 1);
    case ']': return done(Tok::ArrayClose, p_ + 1);
    case '{': return done(Tok::BraceOpen, p_ + 1);
    case '}': return done(Tok::BraceClose, p_ + 1);
    case ')': return done(Tok::Error, p_ + 1);
    case '/': {
        const char* q = p_ + 1;
        while (q < end_ && isRegular(*q)) ++q;
        return done(Tok::Name, q);
    }
    default: {
        const char* q = p_;
        while (q < end_ && isRegular(*q)) ++q;
        t.end = q;
        classify(t);
        p_ = q;
        return t;
    }
    }
}

namespace {

bool readAt(Lexer& lx, Value& out, RefSink* refs, int depth);

bool readContainer(Lexer& lx, const Token& open, Value& out, RefSink* refs, int depth) {
    const bool dict = open.kind == Tok::DictOpen;
    if (depth >= kMaxDepth) return false;
    size_t n = 0;
    for (;;) {
        const char* at = lx.position();
        Token t = lx.next();
        if (t.kind == Tok::End || t.kind == Tok::Error) return false;
        if (dict && t.kind == Tok::DictClose) {
            if (n % 2 != 0) return false;
            break;
        }
        if (!dict && t.kind == Tok::ArrayClose) break;
        lx.seek(at);
        Value v;
        if (!readAt(lx, v, refs, depth + 1)) return false;
        if (dict && n % 2 == 0 && v.kind != Kind::Name) return false;
        ++n;
    }
    out.kind = dict ? Kind::Dict : Kind::Array;
    out.begin = open.begin;
    out.end = lx.position();
    return true;
}

bool readAt(Lexer& lx, Value& out, RefSink* refs, int depth) {
    out = Value();
    const Token t = lx.next();
    out.begin = t.begin;
    out.end = t.end;
    switch (t.kind) {
    case Tok::Integer: {
        out.kind = Kind::Integer;
        out.number = t.number;
        if (!t.plain) return true;
        // "n g R"
        const char* after = lx.position();
        const Token g = lx.next();
        if (g.kind == Tok::Integer && g.plain && g.number <= INT32_MAX) {
            const Token r = lx.next();
            if (r.is("R")) {
                out.kind = Kind::Ref;
                out.generation = static_cast<int32_t>(g.number);
                out.end = r.end;
                if (refs) {
                    if (t.number > refs->highest) refs->highest = t.number;
                    if (refs->all) refs->all->emplace_back(t.number, out.generation);
                }
                return true;
            }
        }
        lx.seek(after);
        return true;
    }
    case Tok::Real: out.kind = Kind::Real; return true;
    case Tok::Name: out.kind = Kind::Name; return true;
    case Tok::String: out.kind = Kind::String; return true;
    case Tok::HexString: out.kind = Kind::HexString; return true;
    case Tok::Keyword:
        if (t.is("null")) out.kind = Kind::Null;
        else if (t.is("true") || t.is("false")) out.kind = Kind::Bool;
        else out.kind = Kind::Keyword;
        return true;
    case Tok::ArrayOpen:
    case Tok::DictOpen: return readContainer(lx, t, out, refs, depth);
    default: return false;
    }
}

// The values between a container's brackets, one after another.
bool values(const char* p, const char* end, std::vector<Value>& out) {
    out.clear();
    Lexer lx(p, end);
    for (;;) {
        if (skipWhite(lx.position(), end) >= end) return true;
        Value v;
        if (!readAt(lx, v, nullptr, 1)) return false;
        out.push_back(v);
    }
}

} // namespace

bool readValue(const char*& p, const char* end, Value& out, RefSink* refs) {
    if (!p || !end || p > end) return false;
    Lexer lx(p, end);
    if (!readAt(lx, out, refs, 0)) return false;
    p = lx.position();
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

bool Dict::read(const Value& v) {
    entries_.clear();
    names_.clear();
    dup_.clear();
    dupAt_ = nullptr;
    if (!entries(v, entries_)) return false;
    names_.reserve(entries_.size());
    std::unordered_set<std::string> seen;
    for (const Entry& e : entries_) {
        std::string n = nameText(e.key);
        if (!seen.insert(n).second) {
            dup_ = n;
            dupAt_ = e.key.begin;
            return false;
        }
        names_.push_back(std::move(n));
    }
    return true;
}

bool Dict::get(const char* key, Value& out) const {
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == key) {
            out = entries_[i].value;
            return true;
        }
    return false;
}

bool Dict::has(const char* key) const {
    Value v;
    return get(key, v);
}

bool readObjectHeader(const char*& p, const char* end, int64_t& number, int64_t& generation) {
    Lexer lx(p, end);
    const Token n = lx.next(), g = lx.next(), o = lx.next();
    if (n.kind != Tok::Integer || !n.plain || g.kind != Tok::Integer || !g.plain || !o.is("obj")) return false;
    number = n.number;
    generation = g.number;
    p = lx.position();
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
