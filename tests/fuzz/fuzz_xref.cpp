// The cross-reference reader on arbitrary bytes, and an object read over every entry. A
// refusal is recorded as returned, at a place inside the input, at its end (something
// missing there) or none.
#include "pdf/RawPdf.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
void recorded(const Tarvik::qseal::Failure& f, int32_t status, size_t size) {
    if (f.code != status || f.offset < -1 || f.offset > static_cast<int64_t>(size) || f.what.empty()) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto raw = Tarvik::qseal::rawPdf::borrow("fuzz", data, size);
    if (!raw) return 0;
    if (const int32_t st = raw->parseXref(); st != 0) {
        recorded(raw->failure(), st, size);
        return 0;
    }
    if (const int32_t st = raw->checkEntries(); st != 0) recorded(raw->failure(), st, size);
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
