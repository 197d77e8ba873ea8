// The card module's reading of a pinentry's answer to GETPIN, line by line.
#include "p11adapter/PinSource.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qsealp11::PinBuffer pin;
    CK_RV rv = CKR_GENERAL_ERROR;
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    while (start < size) {
        const void* nl = std::memchr(text + start, '\n', size - start);
        size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text) : size;
        // A line is handed over without its newline, as the module reads it.
        if (!qsealp11::takeGetpinLine(text + start, end - start, pin, rv)) break;
        start = end + 1;
    }
    if (pin.size() > qsealp11::PinBuffer::kCapacity) __builtin_trap();
    if (rv == CKR_OK && pin.size() == 0) __builtin_trap();
    return 0;
}
