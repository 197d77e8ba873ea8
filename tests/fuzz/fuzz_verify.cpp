// verify's PDF side on arbitrary bytes: the signature walk, /ByteRange, the gap, and the
// comparison of each signed revision with the whole file.
#include "pdf/RawPdf.h"
#include "pdf/Revisions.h"
#include "pdf/SignatureFields.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto raw = Tarvik::qseal::rawPdf::borrow("fuzz", data, size);
    if (!raw || raw->parseXref() != 0) return 0;
    const auto found = Tarvik::qseal::findSignatures(*raw);
    for (size_t i = 0; i < found.size() && i < 8; ++i) {
        int64_t r[4];
        if (!Tarvik::qseal::readByteRange(found[i].dict, raw->size(), r).empty()) continue;
        std::vector<unsigned char> der;
        Tarvik::qseal::contentsInGap(found[i], r, der);
        Tarvik::qseal::changesAfterSigning(*raw, r[2] + r[3]);
    }
    // Each place where a revision may end.
    int revisions = 0;
    for (size_t end = 5; end <= size && revisions < 16; ++end)
        if (std::memcmp(data + end - 5, "%%EOF", 5) == 0) {
            Tarvik::qseal::changesAfterSigning(*raw, static_cast<int64_t>(end));
            ++revisions;
        }
    return 0;
}
