#include "frontend/LibQsealPdf.h"

#include "pdf/LongTerm.h"
#include "pdf/PdfTools.h"
#include "pdf/RawPdf.h"
#include "support/Log.h"

#include <memory>

namespace Tarvik {

namespace {

// The engine's failure, logged once where it leaves the library.
void logFailure(int32_t status, const qseal::Failure& f) {
    theLog << logError << "LibQsealPdf: "
           << qseal::describe(f.code == status ? f : qseal::Failure{status, -1, "no place recorded"}) << logEnd;
}

template <typename Bytes>
int32_t prepare(Bytes&& pdfBytes, const SignRequest& request, const SignOptions& options, HashResult& hashResult) {
    // The engine object switches to the "C" locale for its lifetime.
    std::shared_ptr<qseal::pdfTools> pdf = std::make_shared<qseal::pdfTools>();
    int32_t status = pdf->load(std::forward<Bytes>(pdfBytes), std::string());
    if (status != 0) {
        logFailure(status, pdf->failure());
        theLog << logError << "LibQsealPdf: pdf->load returned " << status << logEnd;
        return status;
    }
    status = pdf->MobSig_getHash(request, options, hashResult);
    if (status != 0) {
        logFailure(status, pdf->failure());
        theLog << logError << "LibQsealPdf: pdf->MobSig_getHash returned " << status << logEnd;
    }
    return status;
}

} // namespace

int32_t LibQsealPdf::prepareDocument(const std::vector<unsigned char>& pdfBytes, const SignRequest& request,
                                     const SignOptions& options, HashResult& hashResult) {
    return prepare(pdfBytes, request, options, hashResult);
}

int32_t LibQsealPdf::prepareDocument(std::vector<unsigned char>&& pdfBytes, const SignRequest& request,
                                     const SignOptions& options, HashResult& hashResult) {
    return prepare(std::move(pdfBytes), request, options, hashResult);
}

int32_t LibQsealPdf::prepareDocument(const unsigned char* bytes, size_t n, bool mapped, const SignRequest& request,
                                     const SignOptions& options, HashResult& hashResult,
                                     std::unique_ptr<qseal::pdfTools>& engine) {
    engine = std::make_unique<qseal::pdfTools>();
    int32_t status = engine->loadBorrowed(bytes, n, std::string(), mapped);
    if (status != 0) {
        logFailure(status, engine->failure());
        theLog << logError << "LibQsealPdf: pdf->load returned " << status << logEnd;
        return status;
    }
    status = engine->prepareUpdate(request, options, hashResult);
    if (status != 0) {
        logFailure(status, engine->failure());
        theLog << logError << "LibQsealPdf: pdf->MobSig_getHash returned " << status << logEnd;
    }
    return status;
}

int32_t LibQsealPdf::embedSignature(const std::vector<unsigned char>& preparedPdf, int64_t contentsOffset,
                                    const qseal::cms::Signature& signature, std::vector<unsigned char>& out) {
    out.clear();
    const int32_t status = qseal::placeSignature(preparedPdf, contentsOffset, signature.toHex(), out);
    if (status != 0) {
        out.clear();
        theLog << logError << "LibQsealPdf: embedSignature returned " << status << logEnd;
    }
    return status;
}

int32_t LibQsealPdf::embedSignature(std::vector<unsigned char>&& preparedPdf, int64_t contentsOffset,
                                    const qseal::cms::Signature& signature, std::vector<unsigned char>& out) {
    out.clear();
    std::vector<unsigned char> pdf = std::move(preparedPdf);
    const int32_t status = qseal::placeSignature(pdf, contentsOffset, signature.toHex());
    if (status != 0) {
        theLog << logError << "LibQsealPdf: embedSignature returned " << status << logEnd;
        return status;
    }
    out = std::move(pdf);
    return 0;
}

int32_t LibQsealPdf::appendValidation(std::vector<unsigned char>& pdf, const qseal::DssMaterial& material,
                                      bool documentTimestamp, int32_t gapBytes, HashResult& hashResult) {
    // The engine's texts in the "C" locale, as for a signature.
    qseal::pdfTools locale;
    const size_t before = pdf.size();
    qseal::Failure why;
    int32_t status = qseal::appendDss(pdf, material, &why);
    if (status == 0 && documentTimestamp) {
        status = qseal::prepareDocumentTimestamp(pdf, gapBytes, hashResult, &why);
        if (status != 0) pdf.resize(before);
    }
    if (status != 0) {
        logFailure(status, why);
        theLog << logError << "LibQsealPdf: appendValidation returned " << status << logEnd;
    }
    return status;
}

int32_t LibQsealPdf::readLongTermInventory(const std::vector<unsigned char>& pdf, qseal::LongTermInventory& out) {
    out = qseal::LongTermInventory();
    std::unique_ptr<qseal::rawPdf> raw = qseal::rawPdf::borrow("inventory", pdf.data(), pdf.size());
    int32_t status = raw->parseXref();
    if (status == 0) status = qseal::longTermInventory(*raw, out);
    if (status != 0) {
        logFailure(status, raw->failure());
        theLog << logError << "LibQsealPdf: readLongTermInventory returned " << status << logEnd;
    }
    return status;
}

} // namespace Tarvik
