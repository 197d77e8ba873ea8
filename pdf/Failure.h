#pragma once
// Why the engine refused a document: its status, where in the input the fault was
// found, and a short text. The status stays what every call returns; this says where.

#include <cstdint>
#include <string>

namespace Tarvik::qseal {

struct Failure {
    int32_t code = 0;
    int64_t offset = -1;  // byte offset in the input; -1 when no place applies
    std::string what;

    explicit operator bool() const { return code != 0; }

    // Keeps the first failure only: what follows from it would hide where it began.
    // Returns code, so a call site stays one line.
    int32_t record(int32_t c, int64_t at, std::string text) {
        if (code == 0 && c != 0) {
            code = c;
            offset = at < 0 ? -1 : at;
            what = std::move(text);
        }
        return c;
    }
};

// "at offset N: what", or what alone where no place applies.
inline std::string placeText(const Failure& f) {
    return f.offset >= 0 ? "at offset " + std::to_string(f.offset) + ": " + f.what : f.what;
}

// "status C at offset N: what" (without the offset where none applies).
inline std::string describe(const Failure& f) {
    return "status " + std::to_string(f.code) + (f.offset >= 0 ? " " : ": ") + placeText(f);
}

// The offset of p inside [base, base + size], or -1 when p lies elsewhere (a copy, an
// object stream's decoded data).
inline int64_t offsetIn(const char* base, int64_t size, const char* p) {
    const uintptr_t b = reinterpret_cast<uintptr_t>(base), q = reinterpret_cast<uintptr_t>(p);
    if (!base || !p || size < 0 || q < b || q - b > static_cast<uint64_t>(size)) return -1;
    return static_cast<int64_t>(q - b);
}

} // namespace Tarvik::qseal
