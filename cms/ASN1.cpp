/*
 * Builds DER elements from the bottom up: each ASN1Object keeps one identifier octet and its
 * content bytes, and encode() puts the length from derLength between them. A parent holds its
 * children only as encoded bytes appended by add(), so each child must be complete before it is
 * added. The typed constructors fill content once, while fromDer takes over an element that is
 * already encoded. The dotted identifier strings used across the signer are defined here.
 */
#include "cms/ASN1.h"

#include "cms/Der.h"

#include <cstdio>
#include <limits>

namespace Tarvik {

namespace oid {
const char* const idData = "1.2.840.113549.1.7.1";
const char* const idSignedData = "1.2.840.113549.1.7.2";
const char* const idEnvelopedData = "1.2.840.113549.1.7.3";
const char* const idSha1 = "1.3.14.3.2.26";
const char* const ripemd160 = "1.3.36.3.2.1";
const char* const idSha224 = "2.16.840.1.101.3.4.2.4";
const char* const idSha256 = "2.16.840.1.101.3.4.2.1";
const char* const idSha384 = "2.16.840.1.101.3.4.2.2";
const char* const idSha512 = "2.16.840.1.101.3.4.2.3";
const char* const md5 = "1.2.840.113549.2.5";
const char* const rsaEncryption = "1.2.840.113549.1.1.1";
const char* const md5WithRSAEncryption = "1.2.840.113549.1.1.4";
const char* const sha1WithRSAEncryption = "1.2.840.113549.1.1.5";
const char* const sha256WithRSAEncryption = "1.2.840.113549.1.1.11";
const char* const sha384WithRSAEncryption = "1.2.840.113549.1.1.12";
const char* const sha512WithRSAEncryption = "1.2.840.113549.1.1.13";
const char* const ecdsaWithSha1 = "1.2.840.10045.4.1";
const char* const ecdsaWithSha256 = "1.2.840.10045.4.3.2";
const char* const ecdsaWithSha384 = "1.2.840.10045.4.3.3";
const char* const ecdsaWithSha512 = "1.2.840.10045.4.3.4";
const char* const ecdsaPlainRipemd160 = "0.4.0.127.0.7.1.1.4.1.6";
const char* const idEcPublicKey = "1.2.840.10045.2.1";
const char* const prime256v1 = "1.2.840.10045.3.1.7";
const char* const rc2Cbc = "1.2.840.113549.3.2";
const char* const rc4 = "1.2.840.113549.3.4";
const char* const desEde3Cbc = "1.2.840.113549.3.7";
const char* const rc5CbcPad = "1.2.840.113549.3.9";
const char* const desCdmf = "1.2.840.113549.3.10";
const char* const commonName = "2.5.4.3";
const char* const givenName = "2.5.4.42";
const char* const surname = "2.5.4.4";
const char* const countryName = "2.5.4.6";
const char* const localityName = "2.5.4.7";
const char* const stateOrProvinceName = "2.5.4.8";
const char* const organizationName = "2.5.4.10";
const char* const organizationalUnitName = "2.5.4.11";
const char* const serialNumber = "2.5.4.5";
} // namespace oid

// Lengths below 128 take the short form; longer ones take 0x80 plus the count of big-endian length
// bytes, then those bytes. Example: 300 is 0x012C and gives 82 01 2C, while 128 gives 81 80.
Bytes derLength(size_t length) {
    if (length < 0x80) return Bytes{static_cast<unsigned char>(length)};
    Bytes digits;
    for (size_t v = length; v != 0; v >>= 8) digits.insert(digits.begin(), static_cast<unsigned char>(v & 0xFF));
    digits.insert(digits.begin(), static_cast<unsigned char>(0x80 | digits.size()));
    return digits;
}

ASN1Object::ASN1Object(int32_t cls, int32_t cons, uint8_t number) { setHeader(cls, cons, number); }

void ASN1Object::setHeader(int32_t cls, int32_t cons, uint8_t number) {
    tagClass = cls;
    constructed = cons;
    tagNumber = number;
    // The class goes in bits 7-6, the constructed flag in bit 5 and the number in bits 4-0; the
    // fields stay apart only for numbers 0 to 30. Example: (0, 1, 0x10) gives 0x30.
    identifier = static_cast<uint8_t>(cls * 64 + cons * 32 + number);
}

bool ASN1Object::fromDer(const Bytes& der, ASN1Object& out) {
    DerCursor in(der);
    DerElement e;
    if (!in.getOnlyElement(e)) return false;
    // The header is set only after the element has parsed, so out keeps its old state on failure.
    // The tag splits back the way setHeader packs it, so 0xA0 gives class 2, constructed, number
    // 0.
    out.setHeader((e.tag >> 6) & 3, (e.tag >> 5) & 1, e.tag & 0x1F);
    out.content = e.content().bytes();
    return true;
}

Bytes ASN1Object::encode() const {
    Bytes out;
    Bytes len = derLength(content.size());
    out.reserve(1 + len.size() + content.size());
    out.push_back(identifier);
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

void ASN1Object::add(const ASN1Object& child) {
    // The child goes in as finished bytes, so edits made to it afterwards are not seen here.
    Bytes der = child.encode();
    content.insert(content.end(), der.begin(), der.end());
}

void ASN1Object::retagContext0() {
    // Only the identifier changes and the content stays, so a SET (0x31) becomes A0 holding the
    // same elements.
    identifier = constructed ? 0xA0 : 0x80;
    tagClass = 2;
    tagNumber = 0;
}

ASN1Integer::ASN1Integer(uint32_t value) : ASN1Object(0, 0, 0x02) {
    Bytes magnitude;
    // Always four big-endian bytes, which the magnitude constructor trims. Example: 5 gives 00 00
    // 00 05 and is encoded as 05.
    for (int shift = 24; shift >= 0; shift -= 8) magnitude.push_back(static_cast<unsigned char>(value >> shift));
    *this = ASN1Integer(magnitude);
}

ASN1Integer::ASN1Integer(const Bytes& magnitude) : ASN1Object(0, 0, 0x02) {
    // Leading zero bytes are skipped, but at least one byte is kept, so 00 00 becomes a single 00.
    size_t first = 0;
    while (first + 1 < magnitude.size() && magnitude[first] == 0) ++first;
    if (magnitude.empty()) {
        content = Bytes{0};
        return;
    }
    // DER integers are signed and a set top bit would read as negative, so one zero byte goes in
    // front: 80 01 gives 00 80 01.
    if (magnitude[first] & 0x80) content.push_back(0);
    content.insert(content.end(), magnitude.begin() + static_cast<long>(first), magnitude.end());
}

namespace {

bool parseArcs(const std::string& text, std::vector<uint32_t>& arcs) {
    // Empty text, a dot at either end and an empty arc between two dots are rejected before any
    // digit is read.
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string::npos) return false;
    uint64_t value = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            arcs.push_back(static_cast<uint32_t>(value));
            value = 0;
            continue;
        }
        char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // An arc beyond 32 bits is refused like any other malformed text.
        if (value > std::numeric_limits<uint32_t>::max()) return false;
    }
    // The text needs at least two arcs, the first at most 2 and the second at most 39, so that 40
    // * first + second fits the single first octet.
    return arcs.size() >= 2 && arcs[0] <= 2 && arcs[1] <= 39;
}

// Writes the arc in base 128 with the most significant group first and the high bit set on every
// octet except the last. Example: 840 = 6*128 + 72 gives 86 48.
void appendBase128(Bytes& out, uint32_t arc) {
    unsigned char groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<unsigned char>(arc & 0x7F);
        arc >>= 7;
    } while (arc != 0 && n < 5);
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(groups[i] | (i > 0 ? 0x80 : 0)));
}

} // namespace

ASN1ObjectIdentifier::ASN1ObjectIdentifier(const std::string& dotted) : ASN1Object(0, 0, 0x06) {
    std::vector<uint32_t> arcs;
    if (!parseArcs(dotted, arcs)) return;
    // The first two arcs share one octet, so "1.2..." gives 40 * 1 + 2 = 0x2A.
    content.push_back(static_cast<unsigned char>(40 * arcs[0] + arcs[1]));
    for (size_t i = 2; i < arcs.size(); ++i) appendBase128(content, arcs[i]);
}

ASN1UTF8String::ASN1UTF8String(const std::u16string& text) : ASN1Object(0, 0, 0x0C) {
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        // A high surrogate followed by a low one combines into one code point above 0xFFFF; D83D
        // DE00 gives 0x1F600, which takes the four-byte form.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        if (cp < 0x80) {
            content.push_back(static_cast<unsigned char>(cp));
        } else if (cp < 0x800) {
            content.push_back(static_cast<unsigned char>(0xC0 | (cp >> 6)));
            content.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            content.push_back(static_cast<unsigned char>(0xE0 | (cp >> 12)));
            content.push_back(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            content.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else {
            content.push_back(static_cast<unsigned char>(0xF0 | (cp >> 18)));
            content.push_back(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
            content.push_back(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            content.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        }
    }
}

ASN1UtcTime::ASN1UtcTime() : ASN1UtcTime(std::time(nullptr)) {}

ASN1UtcTime::ASN1UtcTime(std::time_t when) : ASN1Object(0, 0, 0x17) {
    std::tm t{};
    // If the time cannot be converted, the content stays empty under the UTCTime tag.
    if (!gmtime_r(&when, &t)) return;
    int year = t.tm_year + 1900;
    char buf[32];
    int n;
    // UTCTime has only a two-digit year, read as 1950 to 2049, and is written as YYMMDDHHMMSSZ,
    // which is 13 characters in UTC.
    if (year >= 1950 && year <= 2049) {
        n = std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02dZ", year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                          t.tm_min, t.tm_sec);
    } else {
        setHeader(0, 0, 0x18);
        n = std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", year, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                          t.tm_min, t.tm_sec);
    }
    if (n > 0 && static_cast<size_t>(n) < sizeof buf) content.assign(buf, buf + n);
}

ASN1ExplicitTag::ASN1ExplicitTag(const ASN1Object& inner, bool directoryName)
    : ASN1Object(2, 1, directoryName ? 4 : 0) {
    add(inner);
}

} // namespace Tarvik
