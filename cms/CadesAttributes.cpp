/*
 * Assembles CAdES signed attributes: each PKCS7Attribute holds a type identifier and its value
 * elements, SignedAttributes gathers them and sorts their encodings, and CadesSignedAttributes
 * builds the group of content type, message digest, signing time, mime type and
 * signing-certificate reference. The same attribute bytes serve twice: as the implicit [0] element
 * placed in the signer info, and as a universal SET that the card signs. Until a build succeeds,
 * encode and encodeForSigning return empty bytes.
 */
#include "cms/CadesAttributes.h"

#include "token/Digest.h"

#include <algorithm>

namespace Tarvik {

namespace attr {
const char* const contentType = "1.2.840.113549.1.9.3";
const char* const messageDigest = "1.2.840.113549.1.9.4";
const char* const signingTime = "1.2.840.113549.1.9.5";
const char* const mimeType = "0.4.0.1733.2.1";
const char* const signingCertificate = "1.2.840.113549.1.9.16.2.12";
const char* const signingCertificateV2 = "1.2.840.113549.1.9.16.2.47";
} // namespace attr

// Any code not listed here, including an unknown one, maps to id-sha1, so no code is refused at
// this point.
const char* digestAlgorithmOid(int32_t code) {
    switch (code) {
    case HashRIPEMD160: return oid::ripemd160;
    case HashSHA224: return oid::idSha224;
    case HashSHA256: return oid::idSha256;
    case HashSHA512: return oid::idSha512;
    case HashSHA384: return oid::idSha384;
    default: return oid::idSha1;
    }
}

const char* signatureAlgorithmOid(bool ecdsa, int32_t code) {
    // For RSA the code is ignored, because only the ECDSA identifiers name the hash.
    if (!ecdsa) return oid::rsaEncryption;
    switch (code) {
    case HashRIPEMD160: return oid::ecdsaPlainRipemd160;
    case HashSHA256: return oid::ecdsaWithSha256;
    case HashSHA512: return oid::ecdsaWithSha512;
    case HashSHA384: return oid::ecdsaWithSha384;
    default: return oid::ecdsaWithSha1;
    }
}

PKCS7Attribute::PKCS7Attribute(const PKCS7Attribute& o) : PKCS7Component(o), type(o.type) {
    // The values are copied into new objects. The scratch members are not copied, because asn1()
    // rebuilds them on every call.
    for (const auto& v : o.values) values.push_back(std::make_unique<ASN1Object>(*v));
}

PKCS7Attribute& PKCS7Attribute::operator=(const PKCS7Attribute& o) {
    if (this != &o) {
        type = o.type;
        values.clear();
        for (const auto& v : o.values) values.push_back(std::make_unique<ASN1Object>(*v));
    }
    return *this;
}

const ASN1Object& PKCS7Attribute::asn1() {
    // Both scratch elements are emptied first; without that, each call would append the values
    // again after the previous ones.
    scratchSet.setContent({});
    for (const auto& v : values) scratchSet.add(*v);
    scratchSequence.setContent({});
    scratchSequence.add(type);
    scratchSequence.add(scratchSet);
    return scratchSequence;
}

ContentTypeAttribute::ContentTypeAttribute() {
    setType(attr::contentType);
    addValue(ASN1ObjectIdentifier(oid::idData));
}

MessageDigestAttribute::MessageDigestAttribute(const ASN1OctetString& digest) {
    setType(attr::messageDigest);
    addValue(digest);
}

MimeTypeAttribute::MimeTypeAttribute(const std::u16string& mime) {
    setType(attr::mimeType);
    addValue(ASN1UTF8String(mime));
}

SignedAttributes::SignedAttributes(const ContentTypeAttribute& contentType, const MessageDigestAttribute& digest) {
    attributes.push_back(contentType);
    attributes.push_back(digest);
    // The form is retagged only once, here; asn1() only replaces its content, so the A0 identifier
    // stays.
    form.retagContext0();
}

void SignedAttributes::addAttribute(const PKCS7Attribute& attribute) {
    attributes.push_back(attribute);
    changed = true;
}

const ASN1Object& SignedAttributes::asn1() {
    if (changed) {
        // DER: a SET OF is ordered by the elements' encodings (X.690 11.6). Validators
        // re-encode the set before they check the signature, so the wire order must be this.
        std::vector<Bytes> encoded;
        for (auto& a : attributes) encoded.push_back(a.asn1().encode());
        // Byte vectors compare octet by octet, so the set's bytes depend only on which attributes
        // were added, not on the order of the addAttribute calls.
        std::sort(encoded.begin(), encoded.end());
        Bytes content;
        for (const auto& e : encoded) content.insert(content.end(), e.begin(), e.end());
        form.setContent(content);
        changed = false;
    }
    return form;
}

Bytes SignedAttributes::encodeForSigning() {
    ASN1Set set;
    // Only the first octet differs from encode(): A0 there and 31 here, with the same length and
    // content.
    set.setContent(asn1().getContent());
    return set.encode();
}

bool signingCertificateAttribute(const Bytes& certDer, int32_t code, bool includeIssuerSerial, PKCS7Attribute& out) {
    return signingCertificateAttribute(Certificate(certDer), certDer, code, includeIssuerSerial, out);
}

bool signingCertificateAttribute(const Certificate& cert, const Bytes& certDer, int32_t code, bool includeIssuerSerial,
                                 PKCS7Attribute& out) {
    if (!cert.x509()) return false;
    Bytes hash;
    if (!computeDigest(certDer, hash, code, false)) return false;
    ASN1OctetString hashValue;
    hashValue.setContent(hash);

    ASN1Sequence certId;
    // SHA-1 and SHA-256 get no hash algorithm element; every other code names its algorithm ahead
    // of the hash.
    if (code != HashSHA1 && code != HashSHA256)
        certId.add(AlgorithmIdentifier(ASN1ObjectIdentifier(digestAlgorithmOid(code)), {}).asn1());
    certId.add(hashValue);
    if (includeIssuerSerial) {
        ASN1Object serial(0, 0, 0x02);
        // The certificate's encoded serial replaces the initial header and content; if it does not
        // parse, no attribute is built.
        if (!ASN1Object::fromDer(cert.serialDer(), serial)) return false;
        ASN1Sequence generalNames;
        // The certificate's distinguished name goes in as a [4] directoryName inside a one-element
        // GeneralNames, followed by the serial.
        generalNames.add(ASN1ExplicitTag(DistinguishedName(cert).asn1(), true));
        ASN1Sequence issuerSerial;
        issuerSerial.add(generalNames);
        issuerSerial.add(serial);
        certId.add(issuerSerial);
    }
    ASN1Sequence certs;
    certs.add(certId);
    ASN1Sequence value;
    value.add(certs);
    // out is reset only at this point, so after any earlier failure it keeps what it held before.
    out = PKCS7Attribute();
    out.setType(code == HashSHA1 ? attr::signingCertificate : attr::signingCertificateV2);
    out.addValue(value);
    return true;
}

bool CadesSignedAttributes::build(const Bytes& digest, int32_t digestCode, const std::u16string& mime,
                                  bool includeIssuerSerial, const Bytes& certDer) {
    return build(digest, digestCode, mime, includeIssuerSerial, certDer, std::time(nullptr));
}

bool CadesSignedAttributes::build(const Bytes& digest, int32_t digestCode, const std::u16string& mime,
                                  bool includeIssuerSerial, const Bytes& certDer, std::time_t signingTime) {
    // Dropping the old set first means that a failed build leaves encode() and encodeForSigning()
    // returning empty bytes.
    attributes.reset();
    PKCS7Attribute certificateRef;
    if (!signingCertificateAttribute(certDer, digestCode, includeIssuerSerial, certificateRef)) return false;
    return build(digest, mime, certificateRef, signingTime);
}

bool CadesSignedAttributes::build(const Bytes& digest, const std::u16string& mime, const PKCS7Attribute& certificateRef,
                                  std::time_t signingTime) {
    attributes.reset();
    ASN1OctetString digestValue;
    digestValue.setContent(digest);
    PKCS7Attribute timeAttr;
    timeAttr.setType(attr::signingTime);
    timeAttr.addValue(ASN1UtcTime(signingTime));
    // Content type and digest come in through the constructor and the rest through addAttribute;
    // the sort sets the final order either way.
    auto set = std::make_unique<SignedAttributes>(ContentTypeAttribute(), MessageDigestAttribute(digestValue));
    set->addAttribute(timeAttr);
    set->addAttribute(MimeTypeAttribute(mime));
    set->addAttribute(certificateRef);
    attributes = std::move(set);
    return true;
}

Bytes CadesSignedAttributes::encodeForSigning() { return attributes ? attributes->encodeForSigning() : Bytes(); }
Bytes CadesSignedAttributes::encode() { return attributes ? attributes->asn1().encode() : Bytes(); }

} // namespace Tarvik
