// The DER object model, element by element.

#include "cms/ASN1.h"
#include "tests/cms/TestPki.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Tarvik;
using testpki::bytes;
using testpki::hex;

namespace {

ASN1Object withContent(ASN1Object o, size_t n) {
    o.setContent(Bytes(n, 0xAB));
    return o;
}

std::string header(const ASN1Object& o, size_t n) {
    Bytes der = o.encode();
    return hex(Bytes(der.begin(), der.begin() + static_cast<long>(std::min(n, der.size()))));
}

TEST(Der, EncodingsOfSingleElements) {
    struct Case { const char* name; std::function<ASN1Object()> make; const char* der; };
    const Case cases[] = {
        {"empty sequence", [] { return ASN1Sequence(); }, "30 00"},
        {"null", [] { return ASN1Null(); }, "05 00"},
        {"empty octet string", [] { return ASN1OctetString(); }, "04 00"},
        {"integer 0", [] { return ASN1Integer(0u); }, "02 01 00"},
        {"integer 127", [] { return ASN1Integer(127u); }, "02 01 7F"},
        {"integer 128", [] { return ASN1Integer(128u); }, "02 02 00 80"},
        {"integer 256", [] { return ASN1Integer(256u); }, "02 02 01 00"},
        {"integer max", [] { return ASN1Integer(4294967295u); }, "02 05 00 FF FF FF FF"},
        {"magnitude 00 00 80", [] { return ASN1Integer(bytes("00 00 80")); }, "02 02 00 80"},
        {"magnitude 00 00", [] { return ASN1Integer(bytes("00 00")); }, "02 01 00"},
        {"magnitude 01 00", [] { return ASN1Integer(bytes("01 00")); }, "02 02 01 00"},
        {"magnitude empty", [] { return ASN1Integer(Bytes()); }, "02 01 00"},
        {"oid signedData", [] { return ASN1ObjectIdentifier("1.2.840.113549.1.7.2"); }, "06 09 2A 86 48 86 F7 0D 01 07 02"},
        {"oid cn", [] { return ASN1ObjectIdentifier("2.5.4.3"); }, "06 03 55 04 03"},
        {"oid mime", [] { return ASN1ObjectIdentifier("0.4.0.1733.2.1"); }, "06 06 04 00 8D 45 02 01"},
        {"oid 2.39.5", [] { return ASN1ObjectIdentifier("2.39.5"); }, "06 02 77 05"},
        {"oid arc 0", [] { return ASN1ObjectIdentifier("1.2.0"); }, "06 02 2A 00"},
        {"oid single arc", [] { return ASN1ObjectIdentifier("1"); }, "06 00"},
        {"oid first arc 3", [] { return ASN1ObjectIdentifier("3.1"); }, "06 00"},
        {"oid second arc 40", [] { return ASN1ObjectIdentifier("1.40"); }, "06 00"},
        {"oid two dots", [] { return ASN1ObjectIdentifier("1..2"); }, "06 00"},
        {"oid leading dot", [] { return ASN1ObjectIdentifier(".1.2"); }, "06 00"},
        {"oid trailing dot", [] { return ASN1ObjectIdentifier("1.2."); }, "06 00"},
        {"oid letter", [] { return ASN1ObjectIdentifier("1.2a.3"); }, "06 00"},
        {"oid empty", [] { return ASN1ObjectIdentifier(""); }, "06 00"},
        {"oid arc over 32 bits", [] { return ASN1ObjectIdentifier("1.2.4294967296"); }, "06 00"},
        {"utf8 ascii", [] { return ASN1UTF8String(u"Ab"); }, "0C 02 41 62"},
        {"utf8 two and three octets", [] { return ASN1UTF8String(u"\u00E4\u20AC"); }, "0C 05 C3 A4 E2 82 AC"},
        {"utf8 surrogate pair", [] { return ASN1UTF8String(u"\U0001F600"); }, "0C 04 F0 9F 98 80"},
        {"utf8 lone surrogate", [] { return ASN1UTF8String(std::u16string(1, char16_t(0xD800))); }, "0C 03 EF BF BD"},
        {"utc time", [] { return ASN1UtcTime(1709622489); }, "17 0D 32 34 30 33 30 35 30 37 30 38 30 39 5A"},
        {"time after 2049", [] { return ASN1UtcTime(2524608000); }, "18 0F 32 30 35 30 30 31 30 31 30 30 30 30 30 30 5A"},
        {"explicit [0] null", [] { return ASN1ExplicitTag(ASN1Null()); }, "A0 02 05 00"},
        {"explicit [0] integer 3", [] { return ASN1ExplicitTag(ASN1Integer(3u)); }, "A0 03 02 01 03"},
        {"explicit [4] sequence", [] { return ASN1ExplicitTag(ASN1Sequence(), true); }, "A4 02 30 00"},
        {"from DER", [] { return ASN1Object(bytes("30 03 02 01 05")); }, "30 03 02 01 05"},
        {"from long-form DER", [] { return ASN1Object(bytes("04 81 02 AA BB")); }, "04 02 AA BB"},
        {"from one octet", [] { return ASN1Object(bytes("30")); }, "05 00"},
        {"from truncated length", [] { return ASN1Object(bytes("30 82 01")); }, "05 00"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(c.make().encode()), c.der) << c.name;
}

TEST(Der, LengthOctets) {
    struct Case { size_t length; const char* head; };
    const Case cases[] = {{127, "04 7F AB"}, {128, "04 81 80 AB"}, {256, "04 82 01 00 AB"}, {65536, "04 83 01 00 00 AB"}};
    for (const Case& c : cases) {
        ASN1Object o = withContent(ASN1OctetString(), c.length);
        EXPECT_EQ(header(o, bytes(c.head).size()), c.head) << c.length;
        EXPECT_EQ(o.encode().size(), bytes(c.head).size() - 1 + c.length);
    }
}

TEST(Der, ConstructedElementsKeepOrderAndRetag) {
    ASN1Object b = ASN1Integer(2u), a = ASN1Integer(1u);
    ASN1Set set;
    set.add(b);
    set.add(a);
    EXPECT_EQ(hex(set.encode()), "31 06 02 01 02 02 01 01");
    set.retagContext0();
    EXPECT_EQ(hex(set.encode()), "A0 06 02 01 02 02 01 01");
    ASN1OctetString prim;
    prim.setContent({0x01});
    prim.retagContext0();
    EXPECT_EQ(hex(prim.encode()), "80 01 01");
    // A copy is deep: changing it leaves the original.
    ASN1Object copy = set;
    copy.add(ASN1Null());
    EXPECT_EQ(set.getContent().size(), 6u);
}

} // namespace
