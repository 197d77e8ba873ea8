// The DER object model, element by element, and the cursor that reads DER back.

#include "cms/ASN1.h"
#include "cms/Der.h"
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

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Every element in the span, and inside every constructed one, read to its end.
bool readsWhole(DerCursor c, int depth = 0) {
    if (depth > 8) return false;
    while (!c.empty()) {
        DerElement e;
        if (!c.getAnyElement(e)) return false;
        if ((e.tag & 0x20) && !readsWhole(e.content(), depth + 1)) return false;
    }
    return true;
}

// One element off the front of a span; the same span as its only element; the whole tree.
TEST(DerCursor, ElementsAndTheirLengths) {
    struct Case {
        const char* name;
        Bytes in;
        bool front;          // an element is read off the front
        size_t content;      // its content octets
        bool only;           // and it is all the span holds
        bool whole = front;  // and everything nested in it reads too
    };
    const Case cases[] = {
        {"short form", bytes("04 02 AA BB"), true, 2, true},
        {"no content", bytes("05 00"), true, 0, true},
        {"long form, 1 octet", cat({bytes("04 81 80"), Bytes(128, 0xAB)}), true, 128, true},
        {"long form, 2 octets", cat({bytes("04 82 01 00"), Bytes(256, 0xAB)}), true, 256, true},
        {"long form, 3 octets", cat({bytes("04 83 01 00 00"), Bytes(65536, 0xAB)}), true, 65536, true},
        {"long form for a short length", bytes("04 81 02 AA BB"), false, 0, false},
        {"long form for 127", cat({bytes("04 81 7F"), Bytes(127, 0xAB)}), false, 0, false},
        {"length with a leading zero octet", cat({bytes("04 82 00 80"), Bytes(128, 0xAB)}), false, 0, false},
        {"indefinite length", bytes("30 80 05 00 00 00"), false, 0, false},
        {"length beyond the span", bytes("04 03 AA BB"), false, 0, false},
        {"long length beyond the span", cat({bytes("04 82 01 00"), Bytes(255, 0xAB)}), false, 0, false},
        {"largest length octets", bytes("04 88 FF FF FF FF FF FF FF FF"), false, 0, false},
        {"more length octets than a size", bytes("04 89 01 00 00 00 00 00 00 00 00"), false, 0, false},
        {"length octets cut", bytes("30 82 01"), false, 0, false},
        {"tag only", bytes("30"), false, 0, false},
        {"empty span", Bytes(), false, 0, false},
        {"high tag number", bytes("1F 81 01 00"), false, 0, false},
        {"trailing byte", bytes("05 00 00"), true, 0, false},
        {"two elements", bytes("02 01 05 02 01 06"), true, 1, false},
        {"nested", bytes("30 08 02 01 05 30 03 04 01 AA"), true, 8, true, true},
        {"nested, child beyond its parent", bytes("30 04 02 03 05 06"), true, 4, true, false},
        {"nested, child shorter than its parent", bytes("30 04 02 01 05 04"), true, 4, true, false},
        {"nested, child of indefinite length", bytes("30 06 30 80 05 00 00 00"), true, 6, true, false},
        {"nested, child with a non-minimal length", bytes("31 05 04 81 02 AA BB"), true, 5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DerCursor front(c.in);
        DerElement e;
        ASSERT_EQ(front.getAnyElement(e), c.front);
        if (c.front) {
            EXPECT_EQ(e.content().size(), c.content);
            EXPECT_EQ(e.whole.data(), c.in.data());
            EXPECT_EQ(e.whole.size() + front.size(), c.in.size()) << "the cursor moves on past the element";
            EXPECT_EQ((e.tag & 0x20) ? readsWhole(e.content()) : true, c.whole);
        } else {
            EXPECT_EQ(front.size(), c.in.size()) << "a failed read leaves the cursor where it was";
        }
        DerCursor only(c.in);
        EXPECT_EQ(only.getOnlyElement(e), c.only);
        EXPECT_EQ(only.size(), c.only ? 0 : c.in.size());
        ASN1Object copy = ASN1Null();
        EXPECT_EQ(ASN1Object::fromDer(c.in, copy), c.only);
        EXPECT_EQ(hex(copy.encode()), c.only ? hex(c.in) : "05 00");
    }
}

TEST(DerCursor, TagsDecideWhatIsRead) {
    const Bytes in = bytes("02 01 01 A0 02 05 00 04 01 AA");
    DerCursor c(in), content;
    uint8_t tag = 0;
    bool present = true;
    ASSERT_TRUE(c.peekTag(tag));
    EXPECT_EQ(tag, 0x02);
    EXPECT_FALSE(c.getElement(der::kOctetString, content));
    EXPECT_EQ(c.size(), in.size());
    EXPECT_TRUE(c.getOptionalElement(der::kContext0, content, present));
    EXPECT_FALSE(present);
    uint64_t version = 0;
    ASSERT_TRUE(c.getInteger(version));
    EXPECT_EQ(version, 1u);
    ASSERT_TRUE(c.getOptionalElement(der::kContext0, content, present));
    EXPECT_TRUE(present);
    EXPECT_EQ(hex(content.bytes()), "05 00");
    EXPECT_TRUE(c.getOptionalElement(der::kContext1, content, present));
    EXPECT_FALSE(present);
    DerCursor whole;
    ASSERT_TRUE(c.getWholeElement(der::kOctetString, whole));
    EXPECT_EQ(hex(whole.bytes()), "04 01 AA");
    EXPECT_TRUE(c.empty());
    EXPECT_FALSE(c.peekTag(tag));
    // A present element must still be well formed.
    const Bytes cut = bytes("A0 05 00");
    DerCursor bad(cut);
    EXPECT_FALSE(bad.getOptionalElement(der::kContext0, content, present));
    EXPECT_EQ(bad.size(), 3u);
}

TEST(DerCursor, Integers) {
    struct Case { const char* der; const char* octets; bool fits; uint64_t value; };
    // octets "": no INTEGER at all.
    const Case cases[] = {
        {"02 01 00", "00", true, 0},
        {"02 01 7F", "7F", true, 127},
        {"02 02 00 80", "00 80", true, 128},
        {"02 09 00 FF FF FF FF FF FF FF FF", "00 FF FF FF FF FF FF FF FF", true, UINT64_MAX},
        {"02 09 01 00 00 00 00 00 00 00 00", "01 00 00 00 00 00 00 00 00", false, 0},
        {"02 01 FF", "FF", false, 0},
        {"02 02 FF 7F", "FF 7F", false, 0},
        {"02 02 00 7F", "", false, 0},
        {"02 02 FF 80", "", false, 0},
        {"02 00", "", false, 0},
        {"04 01 05", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes in = bytes(c.der);
        DerCursor a(in), b(in);
        Bytes octets;
        uint64_t value = 0;
        EXPECT_EQ(a.getInteger(octets) ? hex(octets) : "", c.octets);
        EXPECT_EQ(a.empty(), *c.octets != 0);
        EXPECT_EQ(b.getInteger(value), c.fits);
        if (c.fits) {
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(b.size(), in.size());
        }
    }
}

TEST(DerCursor, ObjectIdentifiers) {
    struct Case { const char* der; const char* dotted; bool written; };
    // dotted "": refused. written: the encoder writes the same octets for the text.
    const Case cases[] = {
        {"06 03 55 04 03", "2.5.4.3", true},
        {"06 09 2A 86 48 86 F7 0D 01 07 02", "1.2.840.113549.1.7.2", true},
        {"06 06 04 00 8D 45 02 01", "0.4.0.1733.2.1", true},
        {"06 02 77 05", "2.39.5", true},
        {"06 03 88 37 03", "2.999.3", false},
        {"06 0B 2A 81 FF FF FF FF FF FF FF FF 7F", "1.2.18446744073709551615", false},
        {"06 0B 2A 82 80 80 80 80 80 80 80 80 00", "", false},
        {"06 00", "", false},
        {"06 02 2A 86", "", false},
        {"06 03 2A 80 01", "", false},
        {"04 03 55 04 03", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes der = bytes(c.der);
        DerCursor in(der);
        std::string dotted;
        EXPECT_EQ(in.getOid(dotted) ? dotted : "", c.dotted);
        EXPECT_EQ(in.empty(), *c.dotted != 0);
        if (c.written) {
            EXPECT_EQ(hex(ASN1ObjectIdentifier(c.dotted).encode()), c.der);
        }
    }
}

} // namespace
