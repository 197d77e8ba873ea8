// Verifying a document with many signatures, each an incremental update over the one before
// (default 75, 150 and 300): prints, per count, the time of the reader's check, its peak
// memory, the size of its encoded report, and what SHA-256 alone takes over the signed bytes
// (every signature covers the prefix before it, so their sum grows with the square of the count).
// Each count runs in a child process of its own so its peak is its own.
#include "cms/TestPki.h"
#include "pdf/PdfBuilder.h"
#include "pdf/RawPdf.h"
#include "pdf/Revisions.h"
#include "pdf/SignatureFields.h"
#include "run/Verify.h"

#include <openssl/cms.h>
#include <openssl/ess.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

std::string detached(const std::string& content, X509* cert, EVP_PKEY* key) {
    BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_DETACHED | CMS_BINARY);
    CMS_SignerInfo* si = CMS_add1_signer(cms, cert, key, EVP_sha256(), CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP);
    ESS_SIGNING_CERT_V2* sc = OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), cert, nullptr, 1);
    unsigned char* der = nullptr;
    const int n = i2d_ESS_SIGNING_CERT_V2(sc, &der);
    CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE, der, n);
    OPENSSL_free(der);
    ESS_SIGNING_CERT_V2_free(sc);
    CMS_final(cms, in, nullptr, CMS_DETACHED | CMS_BINARY);
    der = nullptr;
    const int len = i2d_CMS_ContentInfo(cms, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    return out;
}

// A one-page form signed count times, each signature a field of its own on the page.
std::string document(int count, X509* cert, EVP_PKEY* key, double& sumSigned) {
    std::string pdf = pdftest::build({{1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[]>>>>"},
                                      {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
                                      {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[]>>"}},
                                     pdftest::Layout{});
    std::string fields;
    sumSigned = 0;
    const std::string marker(80, '@');
    for (int i = 0; i < count; ++i) {
        const int number = 10 + 2 * i;
        const std::string field = std::to_string(number) + " 0 R";
        fields += " " + field;
        pdf = pdftest::build(
            {{1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[" + fields + "]/SigFlags 3>>>>"},
             {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[" + fields + "]>>"},
             {number, "<</Type/Annot/Subtype/Widget/FT/Sig/T(Sig" + std::to_string(i + 1) + ")/V " +
                          std::to_string(number + 1) + " 0 R/Rect[0 0 0 0]/F 132/P 3 0 R>>"},
             {number + 1, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached/M(D:20260101120000Z)/ByteRange " +
                              marker + "/Contents <" + std::string(16384, '0') + ">>>"}},
            pdftest::Layout{}, pdf);
        const size_t gapAt = pdf.rfind("/Contents <0000") + 10, gapEnd = pdf.find('>', gapAt) + 1;
        std::string range = "[0 " + std::to_string(gapAt) + " " + std::to_string(gapEnd) + " " +
                            std::to_string(pdf.size() - gapEnd) + "]";
        range.resize(marker.size(), ' ');
        pdf.replace(pdf.rfind(marker), marker.size(), range);
        const std::string der = detached(pdf.substr(0, gapAt) + pdf.substr(gapEnd), cert, key);
        static const char hex[] = "0123456789abcdef";
        for (size_t k = 0; k < der.size() && 2 * k + 2 < gapEnd - gapAt - 1; ++k) {
            pdf[gapAt + 1 + 2 * k] = hex[static_cast<unsigned char>(der[k]) >> 4];
            pdf[gapAt + 2 + 2 * k] = hex[static_cast<unsigned char>(der[k]) & 15];
        }
        sumSigned += static_cast<double>(pdf.size() - (gapEnd - gapAt));
    }
    return pdf;
}

void measure(int count) {
    testpki::Key rootKey = testpki::ecKey(), key = testpki::ecKey();
    testpki::Cert root = testpki::makeCert({"Bench Root", -3600, 86400, true, {}, {}}, rootKey.get(), nullptr, nullptr);
    testpki::Cert leaf = testpki::makeCert({"Bench Signer", -3600, 86400, false, {2}, {}}, key.get(), root.get(), rootKey.get());
    double sumSigned = 0;
    const std::string pdf = document(count, leaf.get(), key.get(), sumSigned);
    // Mapped from a file as the reader maps it (it hands pages behind the digest back).
    char path[] = "/tmp/bench-verify-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, pdf.data(), pdf.size()) != static_cast<ssize_t>(pdf.size())) _exit(1);
    unlink(path);
    void* mapped = mmap(nullptr, pdf.size(), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) _exit(1);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, root.get());
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = Clock::now();
    const Tarvik::run::VerifyReport report =
        Tarvik::run::VerifyMapped("", static_cast<const unsigned char*>(mapped), pdf.size(), store);
    const std::string encoded = Tarvik::run::EncodeReport(report);
    const auto t1 = Clock::now();
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    // SHA-256 over the same signed ranges, one prefix per signature.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned mdLen = 0;
    const auto d0 = Clock::now();
    size_t end = 0;
    for (size_t at = 0; (at = pdf.find("/Contents <", at)) != std::string::npos; at = end) {
        end = pdf.find('>', at + 11);
        const size_t close = pdf.find("%%EOF", end);
        EVP_Digest(pdf.data(), at + 10, md, &mdLen, EVP_sha256(), nullptr);
        EVP_Digest(pdf.data() + end + 1, close + 5 - end - 1, md, &mdLen, EVP_sha256(), nullptr);
    }
    const auto d1 = Clock::now();
    // What changed after each signature, alone (the part verify adds to the digests and the
    // certificate checks).
    const auto c0 = Clock::now();
    std::unique_ptr<Tarvik::qseal::rawPdf> raw =
        Tarvik::qseal::rawPdf::borrow("", static_cast<const unsigned char*>(mapped), pdf.size(), true);
    size_t changes = 0;
    if (raw && raw->parseXref() == 0) {
        Tarvik::qseal::FinalWidgets widgets;
        for (const Tarvik::qseal::FoundSignature& f : Tarvik::qseal::findSignatures(*raw)) {
            int64_t r[4];
            if (Tarvik::qseal::readByteRange(f.dict, static_cast<int64_t>(pdf.size()), r).empty())
                changes += Tarvik::qseal::changesAfterSigning(*raw, r[2] + r[3], &widgets).added.size();
        }
    }
    const auto c1 = Clock::now();
    size_t valid = 0;
    for (const auto& s : report.signatures) valid += s.valid() && s.modifications.empty();
    std::printf("%5d signatures  file %7.1f MB  signed bytes %8.1f MB  verify %8.1f ms  SHA-256 alone %7.1f ms  "
                "comparison alone %7.1f ms  peak RSS %6.1f MB (%+.1f during verify)  report %7.1f KB  %zu/%zu valid%s\n",
                count, pdf.size() / 1e6, sumSigned / 1e6, ms(t0, t1), ms(d0, d1), ms(c0, c1), after.ru_maxrss / 1024.0,
                (after.ru_maxrss - before.ru_maxrss) / 1024.0, encoded.size() / 1024.0, valid, report.signatures.size(),
                report.ok() && changes ? "" : "  (not ok)");
    X509_STORE_free(store);
    munmap(mapped, pdf.size());
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {75, 150, 300};
    for (int count : counts) {
        if (count < 1 || count > 500) return 2;
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            measure(count);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    return 0;
}
