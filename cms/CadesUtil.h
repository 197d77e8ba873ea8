#pragma once
// The CAdES signing flow: signer certificate from the card, signed attributes over the
// document digest, the card's signature over them, the chain from the trust store and
// the SignedData container.

#include "cms/ASN1.h"
#include "cms/Signature.h"
#include "token/PKCS11.h"
#include "token/X509Holder.h"

#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik {
namespace qseal {
namespace cms {

// base64Digest: base64 of the document's SHA-256 digest. Returns the container's DER as
// base64 (CR LF after every 76 characters), or "" on failure (logged).
std::string getSignature(const std::string& base64Digest, bool qualified, acPKCS11& token, int32_t slotIndex);

// The card's certificate, owned by the caller, or null.
X509* getCertificate(bool qualified, acPKCS11& token, int32_t slotIndex);
// The verified chain from the certificate's issuer upwards, as far as the trust store has it.
std::vector<X509Holder> getCertChain(const X509* cert);
// SHA-256 over data signed with the card; empty on failure.
Bytes signData(bool qualified, const Bytes& data, acPKCS11& token, int32_t slotIndex);

// Plain r‖s (an odd last byte dropped) as DER SEQUENCE { INTEGER r, INTEGER s }.
Bytes ecdsaPlainToDer(const Bytes& plain);

class CadesEncoder {
public:
    // ecdsa: the value is plain r‖s and is converted to its DER form.
    CadesEncoder(bool ecdsa, const Bytes& signerCertDer, const Bytes& signedAttributes, const Bytes& signatureValue,
                 const std::vector<X509Holder>& chain);
    // The container as base64 text.
    std::string encode();
    const Bytes& signatureValue() const { return value; }

private:
    Bytes certDer;
    Bytes attributes;
    Bytes value;
    int32_t digestCode = 3;
    bool ecdsa = false;
    std::vector<X509Holder> chain;
};

} // namespace cms
} // namespace qseal
} // namespace Tarvik
