#pragma once
// The few calls through which a document is prepared for the card and receives its signature.

#include "cms/Signature.h"
#include "pdf/LongTerm.h"
#include "pdf/Records.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Tarvik {

namespace qseal {
class pdfTools;
}

class LibQsealPdf {
public:
    // 0, or the negative status of the PDF engine.
    int32_t prepareDocument(const std::vector<unsigned char>& pdfBytes, const SignRequest& request,
                            const SignOptions& options, HashResult& hashResult);
    // Takes the bytes over, so a large document is not copied on its way into the prepared file.
    int32_t prepareDocument(std::vector<unsigned char>&& pdfBytes, const SignRequest& request,
                            const SignOptions& options, HashResult& hashResult);

    // A document the caller keeps alive, mapped from a file (mapped) or in memory: nothing is
    // copied and input and update are never joined in memory; hashResult gets no preparedPdf.
    // engine keeps the update (engine->update()) for the caller to write behind the bytes
    // and read back (engine->readBack) before it hands the file on.
    int32_t prepareDocument(const unsigned char* bytes, size_t n, bool mapped, const SignRequest& request,
                            const SignOptions& options, HashResult& hashResult,
                            std::unique_ptr<qseal::pdfTools>& engine);

    // out = preparedPdf with the signature's hexadecimal text right after the "<".
    // A signature longer than the gap gives a non-zero status and an empty out.
    int32_t embedSignature(const std::vector<unsigned char>& preparedPdf, int64_t contentsOffset,
                           const qseal::cms::Signature& signature, std::vector<unsigned char>& out);
    // Same, reusing the prepared file's memory.
    int32_t embedSignature(std::vector<unsigned char>&& preparedPdf, int64_t contentsOffset,
                           const qseal::cms::Signature& signature, std::vector<unsigned char>& out);

    // Long-term validation of a signed document: one update adding material to its /DSS
    // (none when the /DSS holds all of it) and, with documentTimestamp, one more prepared
    // for a document timestamp whose gap holds gapBytes bytes: hashResult gets its digest
    // and gap (the token goes in with embedSignature), pdf the prepared file. 0, or the
    // status of the PDF engine; pdf is unchanged then.
    int32_t appendValidation(std::vector<unsigned char>& pdf, const qseal::DssMaterial& material,
                             bool documentTimestamp, int32_t gapBytes, HashResult& hashResult);
    // The signatures, document timestamps and /DSS material a document holds.
    int32_t readLongTermInventory(const std::vector<unsigned char>& pdf, qseal::LongTermInventory& out);
};

} // namespace Tarvik
