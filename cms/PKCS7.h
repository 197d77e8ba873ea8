#pragma once
// CMS (RFC 5652) components of a detached SignedData; each owns its DER form.

#include "cms/ASN1.h"

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace Tarvik {

class PKCS7Component {
public:
    virtual ~PKCS7Component() = default;
    virtual const ASN1Object& asn1() = 0;
    Bytes encode() { return asn1().encode(); }
    // Base64 with CR LF after every 76 characters, also after a last full line.
    std::string toBase64() { return pkcs7Base64(encode()); }
    static std::string pkcs7Base64(const Bytes& der);
};

class AlgorithmIdentifier : public PKCS7Component {
public:
    // No parameters given: a NULL parameter is written.
    AlgorithmIdentifier(const ASN1Object& algorithm, const std::vector<ASN1Object>& parameters);
    const ASN1Object& asn1() override { return form; }

protected:
    ASN1Sequence form;
};

class DigestAlgorithm : public PKCS7Component {
public:
    explicit DigestAlgorithm(const std::string& dotted) : form(dotted) {}
    const ASN1Object& asn1() override { return form; }

private:
    ASN1ObjectIdentifier form;
};

class SignatureAlgorithm : public PKCS7Component {
public:
    explicit SignatureAlgorithm(const std::string& dotted = oid::rsaEncryption) : form(dotted) {}
    const ASN1Object& asn1() override { return form; }

private:
    ASN1ObjectIdentifier form;
};

class DigestAlgorithmIdentifier : public AlgorithmIdentifier {
public:
    explicit DigestAlgorithmIdentifier(DigestAlgorithm digest);
    const ASN1ObjectIdentifier& algorithm() const { return algorithmId; }

private:
    ASN1ObjectIdentifier algorithmId;
};

class SignatureAlgorithmIdentifier : public AlgorithmIdentifier {
public:
    explicit SignatureAlgorithmIdentifier(SignatureAlgorithm signature);
};

class Certificate : public PKCS7Component {
public:
    explicit Certificate(const X509* cert);
    explicit Certificate(const Bytes& der);
    Certificate(const Certificate& other);
    Certificate& operator=(const Certificate& other);
    ~Certificate() override;
    const ASN1Object& asn1() override { return form; }

    const X509* x509() const { return cert; }
    Bytes issuerDer() const;  // the issuer Name exactly as the certificate carries it
    Bytes serialDer() const;  // the serialNumber INTEGER exactly as the certificate carries it
    bool isEcKey() const;

private:
    ASN1Object form{0, 0, 0x05};
    X509* cert = nullptr;
};

class DistinguishedName : public PKCS7Component {
public:
    explicit DistinguishedName(const Certificate& cert);
    const ASN1Object& asn1() override { return form; }

private:
    ASN1Sequence form;
};

class IssuerAndSerialNumber : public PKCS7Component {
public:
    IssuerAndSerialNumber(DistinguishedName issuer, const Bytes& serialDer);
    const ASN1Object& asn1() override { return form; }

private:
    ASN1Sequence form;
};

class ContentInfo : public PKCS7Component {
public:
    ContentInfo(const ASN1Object& contentType, const ASN1Object& content);
    const ASN1Object& asn1() override { return form; }

protected:
    ContentInfo() = default;
    ASN1Sequence form;
};

// Detached: id-data without content.
class ContentInfoData : public ContentInfo {
public:
    ContentInfoData();
};

class ContentInfoSignedData : public ContentInfo {
public:
    explicit ContentInfoSignedData(const ASN1Object& signedData);
};

class SignerInfo : public PKCS7Component {
public:
    // Starts with SHA-256 and, for an EC key, ecdsa-with-SHA256 (rsaEncryption otherwise).
    explicit SignerInfo(const Certificate& signer);
    SignerInfo(const SignerInfo& other);
    SignerInfo& operator=(const SignerInfo& other);
    const ASN1Object& asn1() override;

    void setDigestAlgorithm(const DigestAlgorithmIdentifier& digest);
    DigestAlgorithmIdentifier getDigestAlgorithm() const { return *digestAlgorithm; }
    void setSignatureAlgorithm(PKCS7Component& algorithm);
    void setSignature(const Bytes& value);
    // An element already tagged [0].
    void setSignedAttributes(const ASN1Object& attributes);
    void setSignerIdentifier(const IssuerAndSerialNumber& sid);

private:
    ASN1Sequence form;
    ASN1Integer version{1u};
    std::unique_ptr<IssuerAndSerialNumber> signerId;
    std::unique_ptr<DigestAlgorithmIdentifier> digestAlgorithm;
    std::unique_ptr<ASN1Object> signatureAlgorithm;
    ASN1OctetString signature;
    std::unique_ptr<ASN1Object> signedAttributes;
    bool changed = true;
};

class SignedData : public PKCS7Component {
public:
    explicit SignedData(const ContentInfo& encapsulated);
    const ASN1Object& asn1() override;

    void addDigestAlgorithm(const DigestAlgorithmIdentifier& digest);
    void addSignerInfo(const SignerInfo& signer);
    void addCertificate(const Certificate& cert);

private:
    ASN1Sequence form;
    ASN1Integer version{1u};
    std::vector<DigestAlgorithmIdentifier> digestAlgorithms;
    ContentInfo contentInfo;
    std::vector<SignerInfo> signerInfos;
    std::vector<Certificate> certificates;
    bool changed = true;
};

class PKCS7encoder : public PKCS7Component {
public:
    explicit PKCS7encoder(const ContentInfo& encapsulated) : signed_(encapsulated) {}
    const ASN1Object& asn1() override;
    SignedData& signedData() { return signed_; }
    void markChanged() { changed = true; }

private:
    bool changed = true;
    SignedData signed_;
    std::unique_ptr<ContentInfo> outer;
};

} // namespace Tarvik
