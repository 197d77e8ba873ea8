#include "pdf/Folio.h"
#include "pdf/PdfTools.h"
#include "PdfBuilder.h"

#include <gtest/gtest.h>

using namespace Tarvik;
using namespace Tarvik::qseal;
using namespace pdftest;

namespace {

std::unique_ptr<pdfObject> obj(const std::string& text) {
    auto o = std::make_unique<pdfObject>(static_cast<int32_t>(text.size()));
    o->append(text);
    return o;
}

// A document with /Size 10 (objects 1..9).
std::string tenObjects(bool stream, size_t padding = 0) {
    std::vector<Obj> objs = onePage();
    for (int i = 4; i < 9; ++i) objs.push_back({i, "<</N " + std::to_string(i) + ">>"});
    objs.push_back({9, "<</Pad(" + std::string(padding, 'x') + ")>>"});
    Layout l;
    l.stream = stream;
    if (stream) { l.w[1] = 2; l.w[2] = 1; }
    return build(objs, l);
}

std::string fill(const std::string& fmtText, int a, int b = 0, int c = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmtText.c_str(), a, b, c);
    return buf;
}

} // namespace

TEST(PdfUpdateWriter, ClassicSection) {
    std::string in = tenObjects(false);
    pdfTools t;
    ASSERT_EQ(t.load(bytes(in), "ten"), 0);
    const rawPdf& raw = *t.document()->raw;
    ASSERT_EQ(raw.entryCount(), 10);
    pdfUpdate u(raw, 4096);
    const int I = static_cast<int>(in.size());
    const std::string a = "10 0 obj\n<<>>\r\nendobj\r\n", b = "11 0 obj\n<<>>\r\nendobj\r\n",
                      r = "3 0 obj\n<<>>\r\nendobj\r\n", d = "12 0 obj\n<<>>\r\nendobj\r\n";
    ASSERT_EQ(u.addNewObject(*obj(a), 10), 0);
    ASSERT_EQ(u.addNewObject(*obj(b), 11), 0);
    ASSERT_EQ(u.addReplacedObject(*obj(r), 3, 0), 0);
    ASSERT_EQ(u.addNewObject(*obj(d), 12), 0);
    ASSERT_EQ(u.finishUpdate(), 0);
    std::string out(u.buffer(), static_cast<size_t>(u.total()));
    const int o10 = I, o11 = o10 + int(a.size()), o3 = o11 + int(b.size()), o12 = o3 + int(r.size()),
              x = o12 + int(d.size());
    std::string expect = a + b + r + d + "xref\r\n3 1\r\n" + fill("%010d 00000 n\r\n", o3) +
                         "10 3\r\n" + fill("%010d 00000 n\r\n", o10) + fill("%010d 00000 n\r\n", o11) +
                         fill("%010d 00000 n\r\n", o12) + "trailer\r\n<</Size 13/Root 1 0 R/Prev " +
                         std::to_string(raw.startxref()) + ">>\r\nstartxref\r\n" + std::to_string(x) +
                         "\r\n%%EOF\r\n";
    EXPECT_EQ(out, expect);

    // The result is read again by our own reader.
    pdfTools again;
    ASSERT_EQ(again.load(bytes(in + out), "again"), 0);
    EXPECT_EQ(again.document()->raw->entries()[12].offset, o12);
    EXPECT_EQ(again.document()->raw->entries()[3].offset, o3);
}

TEST(PdfUpdateWriter, StreamSectionAndWidening) {
    struct Case { size_t padding; const char* widths; };
    Case cases[] = {{0, "/W[1 2 1]"}, {70000, "/W[1 3 1]"}};
    for (const Case& c : cases) {
        std::string in = tenObjects(true, c.padding);
        pdfTools t;
        ASSERT_EQ(t.load(bytes(in), "stream"), 0);
        const rawPdf& raw = *t.document()->raw;
        ASSERT_TRUE(raw.newestIsStream());
        ASSERT_EQ(raw.entryCount(), 11);  // the input's own stream is object 10
        pdfUpdate u(raw, 4096);
        ASSERT_EQ(u.addNewObject(*obj("11 0 obj\n<<>>\r\nendobj\r\n"), 11), 0);
        ASSERT_EQ(u.addNewObject(*obj("12 0 obj\n<<>>\r\nendobj\r\n"), 12), 0);
        ASSERT_EQ(u.addReplacedObject(*obj("3 0 obj\n<</Type/Page/Parent 2 0 R/R 1>>\r\nendobj\r\n"), 3, 0), 0);
        ASSERT_EQ(u.addNewObject(*obj("13 0 obj\n<<>>\r\nendobj\r\n"), 13), 0);
        ASSERT_EQ(u.finishUpdate(), 0);
        std::string out(u.buffer(), static_cast<size_t>(u.total()));
        std::string head = std::string("14 0 obj\r\n<</Type/XRef") + c.widths + "/Index[3 1 11 4 ]/Length ";
        EXPECT_NE(out.find(head), std::string::npos) << out;
        EXPECT_NE(out.find("/Size 15/Root 1 0 R/Prev " + std::to_string(raw.startxref()) + ">>stream\r\n"),
                  std::string::npos);
        pdfTools again;
        ASSERT_EQ(again.load(bytes(in + out), "again"), 0);
        EXPECT_NE(std::string(again.document()->raw->getObject(3)->text()).find("/R 1>>"), std::string::npos);
        EXPECT_EQ(again.document()->raw->entries()[14].offset, static_cast<int>(in.size() + out.find("14 0 obj")));
        EXPECT_EQ(qpdfCheck(in + out), 0);
    }
}

TEST(PdfUpdateWriter, GrowsWithItsContentAndRefusesWrongNumbers) {
    std::string in = tenObjects(false);
    pdfTools t;
    ASSERT_EQ(t.load(bytes(in), "ten"), 0);
    const rawPdf& raw = *t.document()->raw;

    pdfUpdate empty(raw, 4096);
    EXPECT_EQ(empty.finishUpdate(), 0);
    EXPECT_EQ(empty.total(), 0);

    // Far more objects than a small buffer holds, each read back.
    pdfUpdate u(raw, 64);
    EXPECT_EQ(u.addNewObject(*obj("11 0 obj\n<<>>\r\nendobj\r\n"), 11), PDFOBJNUM_ERROR);
    const std::string pad(200, ' ');
    for (int i = 10; i < 400; ++i)
        ASSERT_EQ(u.addNewObject(fill("%d 0 obj\n<</N %d>>", i, i) + pad + "\r\nendobj\r\n", i), 0);
    for (int i = 4; i < 10; ++i) ASSERT_EQ(u.addReplacedObject(fill("%d 0 obj\n<</R %d>>\r\nendobj\r\n", i, i), i, 0), 0);
    LogCapture log;
    EXPECT_EQ(u.addReplacedObject(*obj("5 0 obj\n<<>>\r\nendobj\r\n"), 5, 0), PDFOBJNUM_ERROR);
    EXPECT_EQ(log.errors().size(), 1u);
    ASSERT_EQ(u.finishUpdate(), 0);
    std::string out(u.buffer(), static_cast<size_t>(u.total()));
    EXPECT_NE(out.find("xref\r\n4 396\r\n"), std::string::npos);
    pdfTools again;
    ASSERT_EQ(again.load(bytes(in + out), "again"), 0);
    std::string text;
    ASSERT_TRUE(again.document()->raw->readObjectValue(399, text));
    EXPECT_EQ(text, "<</N 399>>");
    ASSERT_TRUE(again.document()->raw->readObjectValue(5, text));
    EXPECT_EQ(text, "<</R 5>>");
    EXPECT_EQ(qpdfCheck(in + out), 0);
}

TEST(FolioObjects, BlankAppearanceBytes) {
    folio::DSBlankObj blank(12);
    EXPECT_EQ(blank.getText(),
              "12 0 obj\r\n<</Subtype /Form /Length 11 /Matrix [1.0 0.0 0.0 1.0 0.0 0.0] /Resources"
              "<</ProcSet [/PDF] >>/Type /XObject /BBox [0.0 0.0 100.0 100.0] /FormType 1>>stream\r\n"
              "% DSBlank\r\n\nendstream\r\nendobj\r\n");
    // /Length counts the bytes between the line after "stream" and the line end before "endstream".
    const std::string text = blank.getText();
    const size_t data = text.find("stream\r\n") + 8;
    EXPECT_EQ(text.find("\nendstream") - data, 11u);
    for (int n : {0, 7, 123456}) {
        folio::PdfObject o(n, n % 3, "<</K 1>>\r\n");
        EXPECT_EQ(o.getLength(), static_cast<int32_t>(o.getText().size()));
        EXPECT_EQ(o.getText().rfind(std::to_string(n) + " " + std::to_string(n % 3) + " obj\r\n", 0), 0u);
    }
}
