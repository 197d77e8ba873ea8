// The whole prepare (load, signature update, digest) on arbitrary bytes, with an oracle:
// what the engine accepts, its own reader reads back; every object the update did not
// replace keeps its bytes; the update replaces only the few objects it must change
// (catalog, page, annotation list, form, field list) and numbers its new objects
// above every number the input uses; and qpdf, reading without repairs, finds the
// same objects in the same places. What it refuses, it records as returned, at a place
// inside the input. A reader rebuilding the signed copy's table line by line finds every
// object where the copy's entries put it.
#include "pdf/PdfTools.h"
#include "pdf/RawPdf.h"
#include "pdf/RepairModels.h"

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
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

// Objects in use by number: (type, offset or stream, generation or index).
using Table = std::map<long long, std::tuple<char, long long, long long>>;

Table ourTable(const rawPdf& raw) {
    Table out;
    const auto& t = raw.entries();
    for (size_t n = 0; n < t.size(); ++n)
        if (t[n].type == 'n' || t[n].type == 'c') out[static_cast<long long>(n)] = {t[n].type, t[n].offset, t[n].generation};
    return out;
}

bool qpdfTable(const uint8_t* data, size_t size, Table& out) {
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        q.setAttemptRecovery(false);
        q.processMemoryFile("fuzz", reinterpret_cast<const char*>(data), size);
        for (const auto& [og, e] : q.getXRefTable()) {
            if (e.getType() == 1) out[og.getObj()] = {'n', e.getOffset(), og.getGen()};
            else if (e.getType() == 2) out[og.getObj()] = {'c', e.getObjStreamNumber(), e.getObjStreamIndex()};
        }
        return true;
    } catch (...) {
        return false;
    }
}
// A refusal recorded with the status returned, at a place inside the input, at its end
// (something missing there) or none.
void recorded(const Failure& f, int32_t status, size_t size) {
    if (f.code != status || f.offset < -1 || f.offset > static_cast<int64_t>(size) || f.what.empty()) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto before = rawPdf::borrow("fuzz", data, size);
    if (!before) return 0;
    if (const int32_t st = before->parseXref(); st != 0) {
        recorded(before->failure(), st, size);
        return 0;
    }
    const std::map<int32_t, std::string> old = objectsOf(*before);
    const int64_t highest = before->highestUsedNumber();

    pdfTools tools;
    if (const int32_t st = tools.load(data, size, "fuzz"); st != 0) {
        recorded(tools.failure(), st, size);
        return 0;
    }
    SignRequest request;
    request.reason = "Pr\\374fung";
    request.location = "(Graz)";
    request.signerName = "Erika";
    SignOptions options;
    HashResult result;
    if (const int32_t st = tools.MobSig_getHash(request, options, result); st != 0) {
        recorded(tools.failure(), st, size);
        return 0;
    }

    // A document other readers cannot read without repairs, or read otherwise, is never signed.
    Table theirs;
    if (!qpdfTable(data, size, theirs) || theirs != ourTable(*before)) std::abort();

    const std::vector<unsigned char>& out = result.preparedPdf;
    if (out.size() < size || std::memcmp(out.data(), data, size) != 0) std::abort();  // input bytes changed

    // The reader's way over the same bytes, read where they lie (no terminating NUL): the
    // same update, the gap at the same place.
    pdfTools inPlace;
    HashResult h;
    if (inPlace.loadBorrowed(data, size, "fuzz", false) != 0 || inPlace.prepareUpdate(request, options, h) != 0 ||
        static_cast<size_t>(inPlace.update()->total()) != out.size() - size || h.contentsOffset != result.contentsOffset ||
        !h.preparedPdf.empty())
        std::abort();
    auto after = rawPdf::borrow("fuzz-out", out.data(), out.size());
    if (!after || after->parseXref() != 0) std::abort();  // a signed copy its own reader refuses
    {
        const char* b = reinterpret_cast<const char*>(out.data());
        const repair::Scan lines = repair::lineScan(b, b + out.size(), nullptr);
        const auto& t = after->entries();
        for (size_t n = 1; n < t.size(); ++n) {
            if (t[n].type != 'n') continue;
            const auto it = lines.defs.find(static_cast<int64_t>(n));
            if (it == lines.defs.end() || it->second.at != t[n].offset) std::abort();  // a line reader finds another object
        }
    }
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
