#pragma once
// Bounded byte scanners: every search and every number read stops at `end`,
// so nothing ever depends on a terminating NUL or reads past the data.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace Tarvik::qseal::scan {

// printf into a string of whatever length the text needs.
inline std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char* f, ...) {
    char tmp[1024];
    va_list ap;
    va_start(ap, f);
    int n = std::vsnprintf(tmp, sizeof tmp, f, ap);
    va_end(ap);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof tmp) return std::string(tmp, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, f);
    std::vsnprintf(&big[0], big.size(), f, ap);
    va_end(ap);
    big.resize(static_cast<size_t>(n));
    return big;
}

inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// First occurrence of kw[0..n) starting in [from, end - n], or nullptr.
inline const char* find(const char* from, const char* end, const char* kw, size_t n) {
    if (!from || !end || end < from || n == 0 || static_cast<size_t>(end - from) < n) return nullptr;
    const char* last = end - n;
    for (const char* p = from; p <= last;) {
        const void* hit = std::memchr(p, kw[0], static_cast<size_t>(last - p) + 1);
        if (!hit) return nullptr;
        p = static_cast<const char*>(hit);
        if (std::memcmp(p, kw, n) == 0) return p;
        ++p;
    }
    return nullptr;
}
inline const char* find(const char* from, const char* end, const char* kw) {
    return find(from, end, kw, std::strlen(kw));
}

inline void skipSpace(const char*& p, const char* end) {
    while (p < end && isSpace(*p)) ++p;
}

// "%d": optional white space and sign, then digits. Values outside int32 are
// refused rather than wrapped.
inline bool readInt(const char*& p, const char* end, int32_t& out) {
    const char* q = p;
    skipSpace(q, end);
    bool neg = false;
    if (q < end && (*q == '-' || *q == '+')) { neg = *q == '-'; ++q; }
    if (q >= end || !isDigit(*q)) return false;
    int64_t v = 0;
    while (q < end && isDigit(*q)) {
        v = v * 10 + (*q - '0');
        if (v > INT32_MAX + int64_t(1)) return false;
        ++q;
    }
    if (neg) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    out = static_cast<int32_t>(v);
    p = q;
    return true;
}

// Index one past the end of a literal string "(...)" starting at p, or end.
inline const char* skipLiteral(const char* p, const char* end) {
    int depth = 0;
    for (; p < end; ++p) {
        if (*p == '\\') { ++p; continue; }
        if (*p == '(') ++depth;
        else if (*p == ')' && --depth == 0) return p + 1;
    }
    return end;
}

// The ">>" that closes the dictionary opened by the first "<<" at or after p,
// passing over nested dictionaries and strings.
inline const char* dictEnd(const char* p, const char* end) {
    int depth = 0;
    while (p < end) {
        if (*p == '(') { p = skipLiteral(p, end); continue; }
        if (*p == '<' && p + 1 < end && p[1] == '<') { ++depth; p += 2; continue; }
        if (*p == '>' && p + 1 < end && p[1] == '>') {
            if (--depth <= 0) return p;
            p += 2;
            continue;
        }
        if (*p == '<') {  // hex string
            const char* q = static_cast<const char*>(std::memchr(p, '>', static_cast<size_t>(end - p)));
            if (!q) return nullptr;
            p = q + 1;
            continue;
        }
        ++p;
    }
    return nullptr;
}

// The "]" that closes the array opened at p ("["), passing over strings.
inline const char* arrayEnd(const char* p, const char* end) {
    int depth = 0;
    while (p < end) {
        if (*p == '(') { p = skipLiteral(p, end); continue; }
        if (*p == '<' && !(p + 1 < end && p[1] == '<')) {
            const char* q = static_cast<const char*>(std::memchr(p, '>', static_cast<size_t>(end - p)));
            if (!q) return nullptr;
            p = q + 1;
            continue;
        }
        if (*p == '[') ++depth;
        else if (*p == ']' && --depth <= 0) return p;
        ++p;
    }
    return nullptr;
}

} // namespace Tarvik::qseal::scan
