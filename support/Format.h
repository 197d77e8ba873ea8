#pragma once
// printf into a string of whatever length the text needs.

#include <cstdarg>
#include <cstdio>
#include <string>

namespace Tarvik {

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

} // namespace Tarvik
