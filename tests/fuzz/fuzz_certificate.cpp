// What the card hands over: a certificate's DER (read by every accessor the signer
// uses, and by the CMS builders) and a signature value.
#include "cms/CadesAttributes.h"
#include "cms/CadesUtil.h"
#include "cms/PKCS7.h"
#include "token/Digest.h"
#include "token/X509Holder.h"

#include <cstdint>
#include <vector>

using namespace Tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> der(data, data + size);
    X509Holder holder;
    if (holder.loadDer(der)) {
        holder.subjectText();
        holder.issuerText();
        holder.serialHex();
        holder.commonName();
        holder.subjectSerialNumber();
        holder.subjectHash();
        holder.issuerHash();
        std::vector<unsigned char> fp;
        holder.sha1Fingerprint(fp);
        X509* copy = dupCertificate(holder.get());
        X509_free(copy);
    }
    holder.loadText(std::string(der.begin(), der.end()));

    Certificate cert(der);
    if (cert.x509()) {
        cert.issuerDer();
        cert.serialDer();
        cert.isEcKey();
        DistinguishedName(cert).asn1().encode();
        PKCS7Attribute attribute;
        signingCertificateAttribute(der, HashSHA256, true, attribute);
    }
    // An EC card's plain r||s value becomes DER.
    qseal::cms::ecdsaPlainToDer(der);
    return 0;
}
