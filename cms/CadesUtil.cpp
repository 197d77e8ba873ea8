/*
 * Produces a CAdES signature over a SHA-256 document digest made with a card key. getSignature
 * reads the signer certificate from the card and collects its chain from the trust store. It then
 * hands buildCadesContainer a callback that signs through signData, and each card step opens and
 * closes its own session. buildCadesContainer builds the signed attributes and has the callback
 * sign their SET form. It checks the value against the certificate's public key before
 * CadesEncoder assembles the SignedData as DER, which is empty on any failure.
 */
#include "cms/CadesUtil.h"

#include "support/Base64.h"
#include "cms/CadesAttributes.h"
#include "cms/PKCS7.h"
#include "cms/TrustStore.h"
#include "support/Log.h"
#include "token/Digest.h"

#include <openssl/evp.h>

namespace Tarvik {
namespace qseal {
namespace cms {

namespace {

constexpr uint32_t kSignatureBuffer = 5012;

// The card's value must verify with the certificate's key before it is published.
bool valueMatchesCertificate(const X509* cert, const Bytes& signedBytes, const Bytes& derValue) {
    // EVP_DigestVerify hashes the signed bytes with SHA-256 itself and expects a DER signature, so
    // for ECDSA it needs the converted value. The key is borrowed from the certificate; only the
    // context is freed here.
    EVP_PKEY* key = X509_get0_pubkey(cert);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, derValue.data(), derValue.size(), signedBytes.data(), signedBytes.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

} // namespace

Bytes ecdsaPlainToDer(const Bytes& plain) {
    // The card's plain ECDSA value is r followed by s, each half of the length. Example: a 64-byte
    // value gives two 32-byte integers, and an r that starts with 0x9F is encoded in 33 bytes.
    size_t n = plain.size() / 2;
    Bytes r(plain.begin(), plain.begin() + static_cast<long>(n));
    Bytes s(plain.begin() + static_cast<long>(n), plain.begin() + static_cast<long>(2 * n));
    ASN1Sequence seq;
    seq.add(ASN1Integer(r));
    seq.add(ASN1Integer(s));
    return seq.encode();
}

X509* getCertificate(bool qualified, acPKCS11& token, int32_t slotIndex) {
    if (!token.OpenSession(slotIndex)) {
        theLog << logError << "CadesUtil: pkcs11.OpenSession() returned false" << logEnd;
        return nullptr;
    }
    X509* raw = nullptr;
    if (!token.GetCertificateX509(qualified, &raw)) {
        theLog << logError << "CadesUtil: pkcs11.GetCertificate() returned false" << logEnd;
        // The session is closed on this failure path as well, so a failed read leaves no session
        // open.
        token.CloseSession();
        return nullptr;
    }
    X509Holder held(raw);
    if (!token.CloseSession()) theLog << logError << "CadesUtil: pkcs11.CloseSession() returned false" << logEnd;
    return dupCertificate(held.get());
}

std::vector<X509Holder> getCertChain(const X509* cert) {
    theLog << logDebug << "CadesUtil: getCertChain()" << logEnd;
    std::vector<const X509*> found;
    TrustStore::instance().buildChain(cert, found);
    std::vector<X509Holder> chain;
    for (const X509* c : found) {
        X509Holder copy(dupCertificate(c));
        // A certificate for which dupCertificate returns nothing is skipped, so the chain can be
        // shorter than what buildChain found.
        if (copy.empty()) continue;
        theLog << logDebug << "CadesUtil: add cert to chain " << copy.commonName() << copy.subjectSerialNumber() << logEnd;
        chain.push_back(std::move(copy));
    }
    return chain;
}

Bytes signData(bool qualified, const Bytes& data, acPKCS11& token, int32_t slotIndex) {
    Bytes buffer(kSignatureBuffer, 0);
    uint32_t length = kSignatureBuffer;
    if (!token.OpenSession(slotIndex)) {
        theLog << logError << "CadesUtil: pkcs11.OpenSession() returned false" << logEnd;
        return {};
    }
    int32_t keyKind = -1;
    // A length beyond 32 bits is refused before the cast that would cut it short.
    if (data.size() > UINT32_MAX ||
        !token.signString(data.data(), static_cast<uint32_t>(data.size()), buffer.data(), length, keyKind, qualified)) {
        theLog << logError << "CadesUtil: pkcs11.signString() returned false" << logEnd;
        token.CloseSession();
        return {};
    }
    if (!token.CloseSession()) theLog << logError << "CadesUtil: pkcs11.CloseSession() returned false" << logEnd;
    // The card reports the written length through length; a value larger than the buffer counts as
    // a failed signature.
    if (length > buffer.size()) return {};
    buffer.resize(length);
    return buffer;
}

std::string getSignature(const std::string& base64Digest, bool qualified, acPKCS11& token, int32_t slotIndex) {
    theLog << logDebug << "CadesUtil: getSignature()" << logEnd;
    Bytes digest = base64DecodeTable(base64Digest);
    // Reading the certificate opens and closes one session, and signData opens another for the
    // signature, so the card is visited twice.
    X509Holder cert(getCertificate(qualified, token, slotIndex));
    if (cert.empty()) {
        theLog << logError << "CadesUtil: getCertificate() returned no certificate" << logEnd;
        return {};
    }
    const Bytes der = buildCadesContainer(digest, cert, getCertChain(cert.get()),
                                          [&](const Bytes& data) { return signData(qualified, data, token, slotIndex); });
    return der.empty() ? std::string() : PKCS7Component::pkcs7Base64(der);
}

Bytes buildCadesContainer(const Bytes& digest, const X509Holder& cert, const std::vector<X509Holder>& chain,
                          const std::function<Bytes(const Bytes&)>& signAttributes) {
    // A card signs whatever it is given: a digest of another length is no SHA-256 of the document.
    if (digest.size() != digestLength(HashSHA256)) {
        theLog << logError << "CadesUtil: digest of " << digest.size() << " bytes is not a SHA-256 digest" << logEnd;
        return {};
    }
    const Certificate signer(cert.get());
    const Bytes certDer = cert.derBytes();
    PKCS7Attribute certificateRef;
    CadesSignedAttributes attributes;
    // The certificate reference uses SHA-256 and includes issuer and serial; the mime type is
    // empty, which encodes as an empty UTF8String.
    if (!signingCertificateAttribute(signer, certDer, HashSHA256, true, certificateRef) ||
        !attributes.build(digest, u"", certificateRef, std::time(nullptr))) {
        theLog << logError << "CadesUtil: signed attributes could not be built" << logEnd;
        return {};
    }
    // The callback receives the SET form, while the A0 form from encode() is what goes into the
    // signer info.
    Bytes toBeSigned = attributes.encodeForSigning();
    Bytes value = signAttributes(toBeSigned);
    // A value of fewer than two bytes counts as no signature; this also keeps ecdsaPlainToDer from
    // splitting an empty value.
    if (value.size() < 2) {
        theLog << logError << "CadesUtil: signData() returned no signature" << logEnd;
        return {};
    }
    // The value's form follows the certificate's key, whatever the key pair is called.
    CadesEncoder encoder(signer.isEcKey(), signer, attributes.encode(), value, chain);
    // Verification runs on the value in its final form, so a mismatched key or a bad conversion
    // fails here.
    if (!valueMatchesCertificate(cert.get(), toBeSigned, encoder.signatureValue())) {
        theLog << logError << "CadesUtil: the card's signature does not verify with its certificate" << logEnd;
        return {};
    }
    return encoder.encodeDer();
}

CadesEncoder::CadesEncoder(bool isEcdsa, const Bytes& signerCertDer, const Bytes& signedAttributes,
                           const Bytes& signatureValue, const std::vector<X509Holder>& chainCerts)
    : CadesEncoder(isEcdsa, Certificate(signerCertDer), signedAttributes, signatureValue, chainCerts) {}

CadesEncoder::CadesEncoder(bool isEcdsa, const Certificate& signerCert, const Bytes& signedAttributes,
                           const Bytes& signatureValue, const std::vector<X509Holder>& chainCerts)
    : signer(signerCert), attributes(signedAttributes), ecdsa(isEcdsa) {
    value = ecdsa ? ecdsaPlainToDer(signatureValue) : signatureValue;
    for (const auto& c : chainCerts)
        if (!c.empty()) chain.emplace_back(c.get());
}

std::string CadesEncoder::encode() { return PKCS7Component::pkcs7Base64(encodeDer()); }

Bytes CadesEncoder::encodeDer() {
    ASN1Object signedAttributes(0, 0, 0x05);
    // The 0x05 header is replaced by the stored attribute bytes, which must form one DER element;
    // otherwise nothing is encoded.
    if (!signer.x509() || !ASN1Object::fromDer(attributes, signedAttributes)) {
        theLog << logError << "CadesUtil: no signer certificate or no well-formed signed attributes" << logEnd;
        return {};
    }
    PKCS7encoder encoder{ContentInfoData()};
    SignerInfo info(signer);
    info.setSignedAttributes(signedAttributes);
    info.setSignature(value);
    DigestAlgorithmIdentifier digest{DigestAlgorithm(digestAlgorithmOid(digestCode))};
    info.setDigestAlgorithm(digest);
    SignatureAlgorithmIdentifier sigAlg{SignatureAlgorithm(signatureAlgorithmOid(ecdsa, digestCode))};
    info.setSignatureAlgorithm(sigAlg);
    SignedData& sd = encoder.signedData();
    sd.addDigestAlgorithm(info.getDigestAlgorithm());
    sd.addSignerInfo(info);
    // The chain certificates go in reverse order, and the signer's own certificate goes in last.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) sd.addCertificate(*it);
    sd.addCertificate(signer);
    encoder.markChanged();
    return encoder.encode();
}

} // namespace cms
} // namespace qseal
} // namespace Tarvik
