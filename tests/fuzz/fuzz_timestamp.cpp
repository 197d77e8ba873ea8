// The timestamp attribute spliced into arbitrary containers, and arbitrary tokens
// checked: nothing is read outside the bytes, and a splice keeps the signature value.
#include "cms/Timestamp.h"

#include <cstdint>
#include <cstdlib>
#include <openssl/x509_vfy.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace qcms = Tarvik::qseal::cms;
    const Tarvik::Bytes in(data, data + size);
    const Tarvik::Bytes value = qcms::signatureValueOf(in);
    const Tarvik::Bytes token = {0x30, 0x03, 0x02, 0x01, 0x05};
    const Tarvik::Bytes out = qcms::addUnsignedAttribute(in, qcms::kSignatureTimeStampTokenOid, token);
    if (!out.empty()) {
        // Bytes after the container are dropped, so only its signature value is compared.
        if (out.size() <= token.size() || qcms::signatureValueOf(out) != value) std::abort();
        if (!qcms::addUnsignedAttribute(out, qcms::kSignatureTimeStampTokenOid, token).empty()) std::abort();
    }
    static X509_STORE* empty = X509_STORE_new();
    qcms::TimestampInfo info;
    std::string why;
    if (qcms::verifyTimestampToken(in, value, empty, info, why)) std::abort();  // nothing is trusted
    return 0;
}
