#pragma once
// A small DER layer: one tag-length-value element per object, built bottom-up.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace Tarvik {

using Bytes = std::vector<unsigned char>;

namespace oid {
extern const char* const idData;
extern const char* const idSignedData;
extern const char* const idEnvelopedData;
extern const char* const idSha1;
extern const char* const ripemd160;
extern const char* const idSha224;
extern const char* const idSha256;
extern const char* const idSha384;
extern const char* const idSha512;
extern const char* const md5;
extern const char* const rsaEncryption;
extern const char* const md5WithRSAEncryption;
extern const char* const sha1WithRSAEncryption;
extern const char* const sha256WithRSAEncryption;
extern const char* const sha384WithRSAEncryption;
extern const char* const sha512WithRSAEncryption;
extern const char* const ecdsaWithSha1;
extern const char* const ecdsaWithSha256;
extern const char* const ecdsaWithSha384;
extern const char* const ecdsaWithSha512;
extern const char* const ecdsaPlainRipemd160;
extern const char* const idEcPublicKey;
extern const char* const prime256v1;
extern const char* const rc2Cbc;
extern const char* const rc4;
extern const char* const desEde3Cbc;
extern const char* const rc5CbcPad;
extern const char* const desCdmf;
extern const char* const commonName;
extern const char* const givenName;
extern const char* const surname;
extern const char* const countryName;
extern const char* const localityName;
extern const char* const stateOrProvinceName;
extern const char* const organizationName;
extern const char* const organizationalUnitName;
extern const char* const serialNumber;
} // namespace oid

// DER length octets for a content length.
Bytes derLength(size_t length);

class ASN1Object {
public:
    ASN1Object(int32_t tagClass, int32_t constructed, uint8_t tagNumber);
    // Takes over one already encoded element: der must be exactly one well-formed DER
    // element; otherwise false and out is left as it was.
    static bool fromDer(const Bytes& der, ASN1Object& out);
    virtual ~ASN1Object() = default;
    ASN1Object(const ASN1Object&) = default;
    ASN1Object& operator=(const ASN1Object&) = default;

    Bytes encode() const;
    void add(const ASN1Object& child);
    void setContent(const Bytes& bytes) { content = bytes; }
    const Bytes& getContent() const { return content; }
    uint8_t getIdentifier() const { return identifier; }
    int32_t getTagClass() const { return tagClass; }
    int32_t isConstructed() const { return constructed; }
    uint8_t getTagNumber() const { return tagNumber; }
    // Implicit [0]: A0 for a constructed element, 80 otherwise.
    void retagContext0();

protected:
    void setHeader(int32_t cls, int32_t cons, uint8_t number);

    int32_t tagClass = 0;
    int32_t constructed = 0;
    uint8_t tagNumber = 0;
    Bytes content;
    uint8_t identifier = 0;
};

class ASN1Sequence : public ASN1Object {
public:
    ASN1Sequence() : ASN1Object(0, 1, 0x10) {}
};

// Elements stay in the order added.
class ASN1Set : public ASN1Object {
public:
    ASN1Set() : ASN1Object(0, 1, 0x11) {}
};

class ASN1Integer : public ASN1Object {
public:
    explicit ASN1Integer(uint32_t value);
    // Big-endian unsigned magnitude.
    explicit ASN1Integer(const Bytes& magnitude);
};

class ASN1Null : public ASN1Object {
public:
    ASN1Null() : ASN1Object(0, 0, 0x05) {}
};

// A text that is not a valid dotted identifier gives empty content (06 00).
class ASN1ObjectIdentifier : public ASN1Object {
public:
    explicit ASN1ObjectIdentifier(const std::string& dotted);
};

class ASN1OctetString : public ASN1Object {
public:
    ASN1OctetString() : ASN1Object(0, 0, 0x04) {}
};

class ASN1UTF8String : public ASN1Object {
public:
    explicit ASN1UTF8String(const std::u16string& text);
};

// Current time (or the given one) as UTCTime; outside 1950..2049, where UTCTime
// cannot express the year, as GeneralizedTime.
class ASN1UtcTime : public ASN1Object {
public:
    ASN1UtcTime();
    explicit ASN1UtcTime(std::time_t when);
};

class ASN1ExplicitTag : public ASN1Object {
public:
    // [0] EXPLICIT (A0), or [4] (A4) for a directory name inside GeneralNames.
    explicit ASN1ExplicitTag(const ASN1Object& inner, bool directoryName = false);
};

} // namespace Tarvik
