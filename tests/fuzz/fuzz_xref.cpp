// The cross-reference reader on arbitrary bytes, and an object read over every entry.
#include "pdf/RawPdf.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto raw = Tarvik::qseal::rawPdf::borrow("fuzz", data, size);
    if (!raw || raw->parseXref() != 0) return 0;
    raw->checkEntries();
    raw->highestUsedNumber();
    const auto& entries = raw->entries();
    std::string text;
    for (size_t n = 0; n < entries.size() && n < 4096; ++n) {
        raw->readObjectText(static_cast<int32_t>(n), text);
        raw->readObjectValue(static_cast<int32_t>(n), text);
        raw->getObject(static_cast<int32_t>(n));
    }
    return 0;
}
