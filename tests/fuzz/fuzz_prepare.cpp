// The whole prepare (load, signature update, digest) on arbitrary bytes, with an oracle:
// what the engine accepts, its own reader reads back; every object the update did not
// replace keeps its bytes; the update replaces only the few objects it must change
// (catalog, page, annotation list, form, field list) and numbers its new objects
// above every number the input uses.
#include "pdf/PdfTools.h"
#include "pdf/RawPdf.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace Tarvik;
using namespace Tarvik::qseal;

namespace {
std::map<int32_t, std::string> objectsOf(const rawPdf& raw) {
    std::map<int32_t, std::string> out;
    const auto& entries = raw.entries();
    std::string text;
    for (size_t n = 1; n < entries.size() && n < 4096; ++n)
        if (raw.readObjectValue(static_cast<int32_t>(n), text)) out[static_cast<int32_t>(n)] = text;
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto before = rawPdf::borrow("fuzz", data, size);
    if (!before || before->parseXref() != 0) return 0;
    const std::map<int32_t, std::string> old = objectsOf(*before);
    const int64_t highest = before->highestUsedNumber();

    pdfTools tools;
    if (tools.load(data, size, "fuzz") != 0) return 0;
    SignRequest request;
    request.reason = "Pr\\374fung";
    request.location = "(Graz)";
    request.signerName = "Erika";
    SignOptions options;
    HashResult result;
    if (tools.MobSig_getHash(request, options, result) != 0) return 0;

    const std::vector<unsigned char>& out = result.preparedPdf;
    if (out.size() < size || std::memcmp(out.data(), data, size) != 0) std::abort();  // input bytes changed
    auto after = rawPdf::borrow("fuzz-out", out.data(), out.size());
    if (!after || after->parseXref() != 0) std::abort();  // a signed copy its own reader refuses
    int replaced = 0;
    const std::map<int32_t, std::string> now = objectsOf(*after);
    for (const auto& o : old) {
        auto it = now.find(o.first);
        if (it == now.end()) std::abort();  // an object of the input lost
        if (it->second != o.second) ++replaced;
    }
    if (replaced > 5) std::abort();
    // New entries, not newly readable objects: an input object our reader could not
    // read (say, a stream /Length past the input's end) may read once bytes follow.
    const auto& was = before->entries();
    const auto& is = after->entries();
    for (size_t n = 1; n < is.size(); ++n) {
        const bool used = n < was.size() && (was[n].type == 'n' || was[n].type == 'c');
        if (!used && (is[n].type == 'n' || is[n].type == 'c') && static_cast<int64_t>(n) <= highest)
            std::abort();  // a new object took a number the input uses
    }
    return 0;
}
