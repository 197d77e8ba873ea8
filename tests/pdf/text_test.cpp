// Texts for the signature dictionary: PDFDocEncoding where it can, UTF-16BE otherwise.

#include "frontend/LibQsealPdf.h"
#include "pdf/PdfBuilder.h"
#include "pdf/PdfText.h"

#include <gtest/gtest.h>

using namespace Tarvik;
using Tarvik::qseal::pdfTextString;

TEST(PdfText, EncodingTable) {
    struct Case { const char* in; std::string out; } cases[] = {
        {"Invoice (paid)", "Invoice (paid)"},
        {"Gepr\xC3\xBC" "ft", "Gepr\xFC" "ft"},
        {"Gr\xC3\xB6\xC3\x9F", "Gr\xF6\xDF"},
        {"Graz, \xC3\x96sterreich", "Graz, \xD6sterreich"},
        {"100 \xE2\x82\xAC", std::string("100 \xA0")},
        {"\xE2\x80\x9EZitat\xE2\x80\x9C", "\x8CZitat\x8D"},
        {"\xC5\x81" "a", "\x95" "a"},  // Ł has a code of its own
        {"\xC5\x81\xC3\xB3" "d\xC5\xBA", std::string("\xFE\xFF\x01\x41\x00\xF3\x00\x64\x01\x7A", 10)},
        {"\xCE\xB1", std::string("\xFE\xFF\x03\xB1", 4)},
        {"\xF0\x9F\x98\x80", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6)},  // outside the BMP: a surrogate pair
        {"\xFC" "ber", "\xFC" "ber"},  // not UTF-8: taken as Latin-1
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pdfTextString(c.in), c.out) << c.in;
}

// A UTF-16 text reaches the dictionary escaped: no NUL or CR byte inside the literal.
TEST(PdfText, Utf16TextsAreWrittenWithoutControlBytes) {
    SignRequest r;
    r.reason = pdfTextString("\xC4\x8D\xC4\x8D");  // č = 01 0D: a CR byte once encoded
    r.location = pdfTextString("\xCE\x91(\\)");
    r.title = pdfTextString("\xCE\xB1");
    HashResult h;
    ASSERT_EQ(LibQsealPdf().prepareDocument(pdftest::bytes(pdftest::build(pdftest::onePage(), {})), r, SignOptions(), h), 0);
    const std::string out = pdftest::str(h.preparedPdf);
    EXPECT_NE(out.find("/Reason(\xFE\xFF\\001\\015\\001\\015)"), std::string::npos);
    EXPECT_NE(out.find(std::string("/Location(\xFE\xFF\\003\x91\\000\\(\\000\\\\\\000\\))")), std::string::npos);
    EXPECT_NE(out.find("/T(\xFE\xFF\\000Q\\000u"), std::string::npos);
    EXPECT_EQ(pdftest::qpdfCheck(out), 0);
}
