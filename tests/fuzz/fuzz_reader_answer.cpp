// What a document reader sends back is as untrusted as the document it read: the
// card process decodes answers and reports within their bytes, refuses what does not
// fit, and a report that decodes encodes to the same bytes.
#include "run/ReaderProtocol.h"
#include "run/Verify.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Tarvik::run;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    reader::Answer answer;
    if (reader::decode(bytes, answer) && reader::encode(answer) != bytes) std::abort();
    reader::Request request;
    if (reader::decode(bytes, request) && reader::encode(request) != bytes) std::abort();
    // The long-term data crosses in files of its own, read back the same way.
    Tarvik::qseal::DssMaterial material;
    if (reader::decode(bytes, material) && reader::encode(material) != bytes) std::abort();
    Tarvik::qseal::LongTermInventory inventory;
    if (reader::decode(bytes, inventory) && reader::encode(inventory) != bytes) std::abort();
    VerifyReport report;
    if (DecodeReport(bytes, report)) {
        if (EncodeReport(report) != bytes) std::abort();
        ReportLines(report);
        ReportJson(report);
    }
    return 0;
}
