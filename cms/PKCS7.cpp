#include "cms/PKCS7.h"

#include "cms/Der.h"
#include "token/X509Holder.h"

#include <openssl/evp.h>

namespace Tarvik {

namespace {

template <typename T>
std::unique_ptr<T> clone(const std::unique_ptr<T>& p) {
    return p ? std::make_unique<T>(*p) : nullptr;
}

Bytes toDer(int (*i2d)(const void*, unsigned char**), const void* obj) {
    if (!obj) return {};
    int n = i2d(obj, nullptr);
    if (n <= 0) return {};
    Bytes der(static_cast<size_t>(n));
    unsigned char* p = der.data();
    if (i2d(obj, &p) != n) return {};
    return der;
}

int nameToDer(const void* n, unsigned char** p) { return i2d_X509_NAME(static_cast<const X509_NAME*>(n), p); }
int intToDer(const void* n, unsigned char** p) { return i2d_ASN1_INTEGER(static_cast<const ASN1_INTEGER*>(n), p); }

} // namespace

std::string PKCS7Component::pkcs7Base64(const Bytes& der) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(der.size() / 3 * 4 + der.size() / 57 * 2 + 8);
    size_t groups = 0;
    for (size_t i = 0; i < der.size(); i += 3) {
        uint32_t v = static_cast<uint32_t>(der[i]) << 16;
        size_t left = der.size() - i;
        if (left > 1) v |= static_cast<uint32_t>(der[i + 1]) << 8;
        if (left > 2) v |= der[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += left > 1 ? alphabet[(v >> 6) & 63] : '=';
        out += left > 2 ? alphabet[v & 63] : '=';
        if (++groups % 19 == 0) out += "\r\n";
    }
    return out;
}

AlgorithmIdentifier::AlgorithmIdentifier(const ASN1Object& algorithm, const std::vector<ASN1Object>& parameters) {
    form.add(algorithm);
    if (parameters.empty()) {
        form.add(ASN1Null());
    } else {
        for (const auto& p : parameters) form.add(p);
    }
}

DigestAlgorithmIdentifier::DigestAlgorithmIdentifier(DigestAlgorithm digest)
    : AlgorithmIdentifier(digest.asn1(), {}), algorithmId(std::string()) {
    static_cast<ASN1Object&>(algorithmId) = digest.asn1();
}

SignatureAlgorithmIdentifier::SignatureAlgorithmIdentifier(SignatureAlgorithm signature)
    : AlgorithmIdentifier(signature.asn1(), {}) {}

namespace {
// Certificates are never changed once parsed: holders share one parsed object through
// OpenSSL's reference count instead of parsing the DER again for every copy.
X509* shareCertificate(const X509* c) {
    X509* shared = const_cast<X509*>(c);
    return shared && X509_up_ref(shared) == 1 ? shared : nullptr;
}
} // namespace

Certificate::Certificate(const X509* c) : cert(shareCertificate(c)) {
    // Left a NULL when there is no certificate.
    ASN1Object::fromDer(certificateDer(cert), form);
}

Certificate::Certificate(const Bytes& der) {
    const unsigned char* p = der.data();
    cert = der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASN1Object::fromDer(certificateDer(cert), form);
}

Certificate::Certificate(const Certificate& other) : form(other.form), cert(shareCertificate(other.cert)) {}

Certificate& Certificate::operator=(const Certificate& other) {
    if (this != &other) {
        X509* copy = shareCertificate(other.cert);
        X509_free(cert);
        cert = copy;
        form = other.form;
    }
    return *this;
}

Certificate::~Certificate() { X509_free(cert); }

Bytes Certificate::issuerDer() const { return cert ? toDer(nameToDer, X509_get_issuer_name(cert)) : Bytes(); }
Bytes Certificate::serialDer() const { return cert ? toDer(intToDer, X509_get0_serialNumber(cert)) : Bytes(); }

bool Certificate::isEcKey() const {
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert) : nullptr;
    return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_EC;
}

DistinguishedName::DistinguishedName(const Certificate& cert) {
    // An empty name when there is no certificate.
    const Bytes name = cert.issuerDer();
    DerCursor in(name), content;
    if (in.getElement(der::kSequence, content) && in.empty()) form.setContent(content.bytes());
}

IssuerAndSerialNumber::IssuerAndSerialNumber(DistinguishedName issuer, const Bytes& serialDer) {
    form.add(issuer.asn1());
    // A serial that is no INTEGER (no certificate) leaves a NULL in its place.
    ASN1Object serial = ASN1Null();
    DerCursor in(serialDer);
    Bytes octets;
    if (in.getInteger(octets) && in.empty()) {
        serial = ASN1Object(0, 0, der::kInteger);
        serial.setContent(octets);
    }
    form.add(serial);
}

ContentInfo::ContentInfo(const ASN1Object& contentType, const ASN1Object& content) {
    form.add(contentType);
    form.add(ASN1ExplicitTag(content));
}

ContentInfoData::ContentInfoData() { form.add(ASN1ObjectIdentifier(oid::idData)); }

ContentInfoSignedData::ContentInfoSignedData(const ASN1Object& signedData)
    : ContentInfo(ASN1ObjectIdentifier(oid::idSignedData), signedData) {}

SignerInfo::SignerInfo(const Certificate& signer)
    : signerId(std::make_unique<IssuerAndSerialNumber>(DistinguishedName(signer), signer.serialDer())),
      digestAlgorithm(std::make_unique<DigestAlgorithmIdentifier>(DigestAlgorithm(oid::idSha256))) {
    // SHA-256 until a caller says otherwise: a signer that forgets to set them gets no SHA-1.
    SignatureAlgorithmIdentifier provisional(SignatureAlgorithm(signer.isEcKey() ? oid::ecdsaWithSha256 : oid::rsaEncryption));
    signatureAlgorithm = std::make_unique<ASN1Object>(provisional.asn1());
}

SignerInfo::SignerInfo(const SignerInfo& o)
    : PKCS7Component(o), form(o.form), version(o.version), signerId(clone(o.signerId)),
      digestAlgorithm(clone(o.digestAlgorithm)), signatureAlgorithm(clone(o.signatureAlgorithm)),
      signature(o.signature), signedAttributes(clone(o.signedAttributes)), changed(o.changed) {}

SignerInfo& SignerInfo::operator=(const SignerInfo& o) {
    if (this != &o) {
        SignerInfo copy(o);
        form = copy.form;
        version = copy.version;
        signerId = std::move(copy.signerId);
        digestAlgorithm = std::move(copy.digestAlgorithm);
        signatureAlgorithm = std::move(copy.signatureAlgorithm);
        signature = copy.signature;
        signedAttributes = std::move(copy.signedAttributes);
        changed = copy.changed;
    }
    return *this;
}

void SignerInfo::setDigestAlgorithm(const DigestAlgorithmIdentifier& digest) {
    digestAlgorithm = std::make_unique<DigestAlgorithmIdentifier>(digest);
    changed = true;
}

void SignerInfo::setSignatureAlgorithm(PKCS7Component& algorithm) {
    signatureAlgorithm = std::make_unique<ASN1Object>(algorithm.asn1());
    changed = true;
}

void SignerInfo::setSignature(const Bytes& value) {
    signature.setContent(value);
    changed = true;
}

void SignerInfo::setSignedAttributes(const ASN1Object& attributes) {
    signedAttributes = std::make_unique<ASN1Object>(attributes);
    changed = true;
}

void SignerInfo::setSignerIdentifier(const IssuerAndSerialNumber& sid) {
    signerId = std::make_unique<IssuerAndSerialNumber>(sid);
    changed = true;
}

const ASN1Object& SignerInfo::asn1() {
    if (changed) {
        form.setContent({});
        form.add(version);
        form.add(signerId->asn1());
        form.add(digestAlgorithm->asn1());
        if (signedAttributes) form.add(*signedAttributes);
        form.add(*signatureAlgorithm);
        form.add(signature);
        changed = false;
    }
    return form;
}

SignedData::SignedData(const ContentInfo& encapsulated) : contentInfo(encapsulated) {}

void SignedData::addDigestAlgorithm(const DigestAlgorithmIdentifier& digest) {
    DigestAlgorithmIdentifier candidate(digest);
    Bytes der = candidate.encode();
    for (auto& d : digestAlgorithms)
        if (d.encode() == der) return;
    digestAlgorithms.push_back(candidate);
    changed = true;
}

void SignedData::addSignerInfo(const SignerInfo& signer) {
    signerInfos.push_back(signer);
    changed = true;
}

void SignedData::addCertificate(const Certificate& cert) {
    certificates.push_back(cert);
    changed = true;
}

const ASN1Object& SignedData::asn1() {
    if (changed) {
        form.setContent({});
        form.add(version);
        ASN1Set digests;
        for (auto& d : digestAlgorithms) digests.add(d.asn1());
        form.add(digests);
        form.add(contentInfo.asn1());
        if (!certificates.empty()) {
            ASN1Set certs;
            for (auto& c : certificates) certs.add(c.asn1());
            certs.retagContext0();
            form.add(certs);
        }
        ASN1Set signers;
        for (auto& s : signerInfos) signers.add(s.asn1());
        form.add(signers);
        changed = false;
    }
    return form;
}

const ASN1Object& PKCS7encoder::asn1() {
    if (changed || !outer) {
        outer = std::make_unique<ContentInfoSignedData>(signed_.asn1());
        changed = false;
    }
    return outer->asn1();
}

} // namespace Tarvik
