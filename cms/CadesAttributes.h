#pragma once
// CAdES signed attributes: content type, message digest, signing time, mime type and
// the signing-certificate reference, encoded in DER order.

#include "cms/PKCS7.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik {

// Digest identifier for a HashAlgorithm code (id-sha1 for codes without their own).
const char* digestAlgorithmOid(int32_t code);
// Signature identifier for ECDSA or RSA with a HashAlgorithm code.
const char* signatureAlgorithmOid(bool ecdsa, int32_t code);

namespace attr {
extern const char* const contentType;
extern const char* const messageDigest;
extern const char* const signingTime;
extern const char* const mimeType;
extern const char* const signingCertificate;
extern const char* const signingCertificateV2;
} // namespace attr

class PKCS7Attribute : public PKCS7Component {
public:
    PKCS7Attribute() : type(std::string()) {}
    PKCS7Attribute(const PKCS7Attribute& other);
    PKCS7Attribute& operator=(const PKCS7Attribute& other);
    void setType(const std::string& dotted) { type = ASN1ObjectIdentifier(dotted); }
    void addValue(const ASN1Object& value) { values.push_back(std::make_unique<ASN1Object>(value)); }
    // SEQUENCE { type, SET { values } }, rebuilt on every call.
    const ASN1Object& asn1() override;

private:
    ASN1ObjectIdentifier type;
    std::vector<std::unique_ptr<ASN1Object>> values;
    ASN1Sequence scratchSequence;
    ASN1Set scratchSet;
};

class ContentTypeAttribute : public PKCS7Attribute {
public:
    ContentTypeAttribute();
};

class MessageDigestAttribute : public PKCS7Attribute {
public:
    explicit MessageDigestAttribute(const ASN1OctetString& digest);
};

class MimeTypeAttribute : public PKCS7Attribute {
public:
    explicit MimeTypeAttribute(const std::u16string& mime);
};

class SignedAttributes : public PKCS7Component {
public:
    SignedAttributes(const ContentTypeAttribute& contentType, const MessageDigestAttribute& digest);
    void addAttribute(const PKCS7Attribute& attribute);
    // The [0] form (A0) that goes into the signer info.
    const ASN1Object& asn1() override;
    // The SET form (31) that is signed.
    Bytes encodeForSigning();

private:
    bool changed = true;
    std::vector<PKCS7Attribute> attributes;
    ASN1Set form;
};

// The signing-certificate attribute over a certificate's DER (SigningCertificate for
// code 0, SigningCertificateV2 otherwise). False when the DER is not a certificate.
bool signingCertificateAttribute(const Bytes& certDer, int32_t code, bool includeIssuerSerial, PKCS7Attribute& out);
// The same for a certificate already parsed (cert holds certDer).
bool signingCertificateAttribute(const Certificate& cert, const Bytes& certDer, int32_t code, bool includeIssuerSerial,
                                 PKCS7Attribute& out);

class CadesSignedAttributes {
public:
    virtual ~CadesSignedAttributes() = default;
    // Replaces any earlier set. False (and nothing built) when certDer is not a certificate
    // or the digest code is unknown.
    bool build(const Bytes& digest, int32_t digestCode, const std::u16string& mime, bool includeIssuerSerial,
               const Bytes& certDer);
    bool build(const Bytes& digest, int32_t digestCode, const std::u16string& mime, bool includeIssuerSerial,
               const Bytes& certDer, std::time_t signingTime);
    // With the certificate already parsed and the signing-certificate attribute built.
    bool build(const Bytes& digest, const std::u16string& mime, const PKCS7Attribute& certificateRef,
               std::time_t signingTime);
    Bytes encodeForSigning();
    Bytes encode();

private:
    std::unique_ptr<SignedAttributes> attributes;
};

} // namespace Tarvik
