#pragma once
// The CAdES signing flow: signer certificate from the card, signed attributes over the
// document digest, the card's signature over them, the chain from the trust store and
// the SignedData container.

#include "cms/ASN1.h"
#include "cms/PKCS7.h"
#include "cms/Signature.h"
#include "token/PKCS11.h"
#include "token/X509Holder.h"

#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tarvik {
namespace qseal {
namespace cms {

// base64Digest: base64 of the document's SHA-256 digest. Returns the container's DER as
// base64 (CR LF after every 76 characters), or "" on failure (logged).
std::string getSignature(const std::string& base64Digest, bool qualified, acPKCS11& token, int32_t slotIndex);

// The container's DER over a SHA-256 document digest for a signer certificate and its
// chain; signAttributes has the card sign the signed attributes' DER and returns the raw
// value (empty on failure). Empty on any failure (logged).
Bytes buildCadesContainer(const Bytes& digest, const X509Holder& cert, const std::vector<X509Holder>& chain,
                          const std::function<Bytes(const Bytes&)>& signAttributes);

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
    CadesEncoder(bool ecdsa, const Certificate& signer, const Bytes& signedAttributes, const Bytes& signatureValue,
                 const std::vector<X509Holder>& chain);
    // The container as base64 text, and as DER.
    std::string encode();
    Bytes encodeDer();
    const Bytes& signatureValue() const { return value; }

private:
    Certificate signer;
    Bytes attributes;
    Bytes value;
    int32_t digestCode = 3;
    bool ecdsa = false;
    std::vector<Certificate> chain;
};

} // namespace cms
} // namespace qseal
} // namespace Tarvik
