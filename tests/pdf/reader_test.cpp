#include "pdf/PdfTools.h"
#include "Fixtures.h"

#include <gtest/gtest.h>

using namespace Tarvik;
using namespace Tarvik::qseal;
using namespace pdftest;

namespace {

std::string objectText(pdfTools& t, int n) {
    std::string s;
    return t.document()->raw->readObjectText(n, s) ? s : std::string("<none>");
}

} // namespace

TEST(RawPdfLoad, ReadsEveryKindOfCrossReferenceSection) {
    Layout classic;
    Layout stream;
    stream.stream = true;
    Layout packed = stream;
    packed.flate = packed.predictor = true;
    packed.w[0] = 1; packed.w[1] = 2; packed.w[2] = 1;

    std::vector<Obj> inStm = onePage();
    inStm[0].inObjStm = inStm[2].inObjStm = true;

    std::string base = build(onePage(), classic);
    std::string streamBase = build(onePage(), stream);
    std::vector<Obj> newer = {{3, "<</Type/Page/Parent 2 0 R/Rotate 90>>"}};

    struct Case { const char* name; std::string pdf; int obj; const char* expect; };
    Case cases[] = {
        {"classic table", base, 3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>\nendobj\r\n"},
        {"plain stream", streamBase, 2, "<</Type/Pages/Kids[3 0 R]/Count 1>>\nendobj\r\n"},
        {"flate stream with PNG Up", build(onePage(), packed), 3, "/MediaBox[0 0 200 200]"},
        {"compressed objects", build(inStm, stream), 1, "<</Type/Catalog/Pages 2 0 R>>\n"},
        {"newest table wins", build(newer, classic, base), 3, "/Rotate 90"},
        {"table over a stream", build(newer, classic, streamBase), 3, "/Rotate 90"},
        {"stream over a table", build(newer, stream, base), 3, "/Rotate 90"},
        {"stream over a table keeps old", build(newer, stream, base), 2, "/Kids[3 0 R]"},
    };
    for (const Case& c : cases) {
        pdfTools t;
        ASSERT_EQ(t.load(bytes(c.pdf), c.name), 0) << c.name;
        EXPECT_NE(objectText(t, c.obj).find(c.expect), std::string::npos) << c.name << ": " << objectText(t, c.obj);
        EXPECT_EQ(t.document()->raw->rootNumber(), 1) << c.name;
    }
}

// Structures of real files: each case loads, and the object named reads whole.
TEST(RawPdfLoad, ReadsWhatOtherReadersRead) {
    Layout classic, stream;
    stream.stream = true;
    std::vector<Obj> objs = onePage("", "/Annots[9 0 R]");
    objs.push_back({5, "<</Hidden true/Deep[[[(a\\)b)]]]>>"});
    objs.push_back({6, "42"});
    objs[2].inObjStm = true;

    Layout beyond = classic, beyondStream = stream, hybrid = classic, trailing = classic, indirect = stream,
           padded = stream;
    beyond.size = beyondStream.size = 5;
    hybrid.hybrid = true;
    trailing.tail = std::string(900, ' ');
    indirect.indirectLength = indirect.flate = true;
    padded.flate = true;
    padded.padding = size_t(64) << 20;  // far more than 160 times the compressed size
    Layout relist = stream;
    relist.relist = true;

    struct Case { const char* name; std::string pdf; int obj; const char* expect; };
    Case cases[] = {
        {"object beyond /Size (table)", build(objs, beyond), 5, "<</Hidden true/Deep[[[(a\\)b)]]]>>"},
        {"object beyond /Size (stream)", build(objs, beyondStream), 5, "<</Hidden true/Deep[[[(a\\)b)]]]>>"},
        {"hybrid file", build(objs, hybrid), 3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[9 0 R]>>"},
        {"long trailing bytes", build(objs, trailing), 6, "42"},
        {"indirect lengths", build(objs, indirect), 3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[9 0 R]>>"},
        {"inflating only what the rows need", build(objs, padded), 3, "/Annots[9 0 R]>>"},
        {"older stream listed again", build({{6, "43"}}, relist, build(objs, stream)), 6, "43"},
    };
    for (const Case& c : cases) {
        pdfTools t;
        ASSERT_EQ(t.load(bytes(c.pdf), c.name), 0) << c.name;
        const rawPdf& raw = *t.document()->raw;
        std::string v;
        ASSERT_TRUE(raw.readObjectValue(c.obj, v)) << c.name;
        EXPECT_NE(v.find(c.expect), std::string::npos) << c.name << ": " << v;
        // Object 9 is only referenced, yet its number is in use.
        EXPECT_GE(raw.highestUsedNumber(), 9) << c.name;
    }
}

// A newer section frees a number beyond its own /Size that an older one lists:
// the object is gone, as other readers see it, before and after signing.
TEST(RawPdfLoad, NewerFreeEntryBeyondSizeHidesTheOlderObject) {
    std::vector<Obj> objs = onePage();
    objs.push_back({7, "<</Secret 1>>"});
    std::string pdf = build(objs, Layout());
    const int older = findStartxref(pdf);
    const size_t section = pdf.size();
    pdf += "xref\n7 1\n0000000000 00001 f \ntrailer\n<</Size 4/Root 1 0 R/Prev " + std::to_string(older) +
           ">>\nstartxref\n" + std::to_string(section) + "\n%%EOF\n";
    pdfTools t;
    ASSERT_EQ(t.load(bytes(pdf), "freed"), 0);
    std::string v;
    EXPECT_FALSE(t.document()->raw->readObjectValue(7, v)) << v;
    EXPECT_GE(t.document()->raw->highestUsedNumber(), 7);

    HashResult r;
    ASSERT_EQ(t.MobSig_getHash(SignRequest{"Wien", "Freigabe", "Max", ""}, SignOptions{}, r), 0);
    auto after = rawPdf::borrow("signed", r.preparedPdf.data(), r.preparedPdf.size());
    ASSERT_EQ(after->parseXref(), 0);
    EXPECT_FALSE(after->readObjectValue(7, v)) << v;
}

TEST(RawPdfLoad, IndexedStreamFillsOnlyItsSubsections) {
    Layout l;
    l.stream = l.predictor = true;
    l.w[0] = 1; l.w[1] = 2; l.w[2] = 1;
    l.index = "/Index[0 5 9 3]";
    std::vector<Obj> objs = onePage();
    objs.push_back({4, "<</A 4>>"});
    objs.push_back({9, "<</B 9>>"});
    objs.push_back({10, "<</C 10>>"});
    pdfTools t;
    ASSERT_EQ(t.load(bytes(build(objs, l)), "indexed"), 0);
    const auto& e = t.document()->raw->entries();
    std::string types;
    for (const xrefEntry& x : e) types += x.type;
    // 11 is the cross-reference stream itself.
    EXPECT_EQ(types, "fnnnnxxxxnnn");
    EXPECT_NE(objectText(t, 10).find("<</C 10>>"), std::string::npos);
}

TEST(RawPdfLoad, ShortFileWithEmptyTable) {
    std::string pdf = "%PDF-1.4\nxref\n0 0\ntrailer<</Size 1/Root 1 0 R>>\nstartxref\n9\n%%EOF\n";
    ASSERT_LT(pdf.size(), 100u);
    pdfTools t;
    EXPECT_EQ(t.load(bytes(pdf), "short"), 0);
    EXPECT_EQ(objectText(t, 0), "<none>");
}

// Every damaged or hostile input is refused with a status and one ERROR line.
TEST(RawPdfLoad, RefusesDamagedInputWithOneErrorLine) {
    std::string base = build(onePage(), Layout());
    Layout sl;
    sl.stream = true;
    std::string stream = build(onePage(), sl);
    Layout pl = sl;
    pl.predictor = true;
    std::string predicted = build(onePage(), pl);
    int sx = findStartxref(base);
    std::string xs = std::to_string(sx);
    std::string tail = "startxref\n" + xs + "\n%%EOF\n";
    size_t firstEntry = base.find(" 00000 n") - 10;
    auto entry = [&](const std::string& ten) { std::string b = base; b.replace(firstEntry, 10, ten); return b; };

    // line: the one error line; where: the place the failure names.
    struct Case { const char* name; std::string pdf; int status; const char* line; Where where; };
    // No startxref at all: the file has no place to name.
    const Where nowhere = [](const std::string&) -> int64_t { return -1; };
    const Where streamData = lastAt(">>\nstream\n", 10);
    Case cases[] = {
        {"empty", "", PDFFORMAT_ERROR, "rawPdf: PDFFORMAT_ERROR", nowhere},
        {"no startxref", replaceOnce(base, "startxref", "startxrex"), PDFFORMAT_ERROR, "rawPdf: PDFFORMAT_ERROR", nowhere},
        {"no startxref number", replaceOnce(base, tail, "startxref\n\n%%EOF\n"), PDFPARSE_ERROR,
         "rawPdf: PDFPARSE_ERROR", lastAt("startxref")},
        {"startxref past the end", replaceOnce(base, tail, "startxref\n99999999\n%%EOF\n"), PDFPARSE_ERROR,
         "rawPdf: cross-reference offset outside the data: 99999999", at("99999999")},
        {"prev loops", replaceOnce(base, "/Root 1 0 R", "/Root 1 0 R/Prev " + xs), PDFPARSE_ERROR,
         "rawPdf: cross-reference chain loops at: ", at("/Prev ", 6)},
        {"prev past the end", replaceOnce(base, "/Root 1 0 R", "/Root 1 0 R/Prev 7777777"), PDFPARSE_ERROR,
         "rawPdf: cross-reference offset outside the data: 7777777", at("/Prev ", 6)},
        {"no root", replaceOnce(base, "/Root 1 0 R", ""), PDFPARSE_ERROR, "rawPdf: reading trailer at: ",
         at("trailer\n<<", 8)},
        {"size beyond the data", replaceOnce(base, "/Size 4", "/Size 4000000"), PDFPARSE_ERROR,
         "rawPdf: reading trailer at: ", at("/Size ", 6)},
        {"entry past the end", entry("0099999999"), PDFPARSE_ERROR,
         "rawPdf: reading xref table at: ", at("0099999999")},
        {"table line garbage", entry("00000000x9"), PDFXREFSYNTAX_ERROR,
         "rawPdf: reading xref table at: ", at("00000000x9")},
        {"encrypted", replaceOnce(base, "/Root 1 0 R", "/Root 1 0 R/Encrypt 9 0 R"), PDFENCRYPTED_ERROR,
         "PdfTools: pdf is encrypted", at("/Encrypt ", 9)},
        {"field wider than 4", replaceOnce(stream, "/W[1 4 2]", "/W[1 5 1]"), PDFXREFSTREAM_ERROR,
         "rawPdf: reading trailer at: ", at("/W[1 5", 5)},
        {"negative field width", replaceOnce(stream, "/W[1 4 2]", "/W[-1 4 2]"), PDFXREFSTREAM_ERROR,
         "rawPdf: reading trailer at: ", at("/W[-1", 3)},
        {"not /XRef", replaceOnce(stream, "/Type/XRef", "/Type/XRaf"), PDFXREFSTREAM_ERROR,
         "rawPdf: reading trailer at: ", at("/XRaf")},
        {"rows missing", replaceOnce(stream, "/Size 5/W", "/Size 5/Index[0 9]/W"), PDFXREFDATA_ERROR,
         "rawPdf: reading xref table at: ", streamData},
        {"unreadable index", replaceOnce(stream, "/Size 5/W", "/Size 5/Index[a b]/W"), PDFINDEX_ERROR,
         "rawPdf: reading xref table at: ", at("/Index[a", 7)},
        {"TIFF predictor", replaceOnce(predicted, "/Predictor 12", "/Predictor 2"), PDFSTREAM_ERROR,
         "rawPdf: reading xref table at: ", streamData},
        {"predictor 16", replaceOnce(predicted, "/Predictor 12", "/Predictor 16"), PDFPREDICTOR_ERROR,
         "rawPdf: reading xref table at: ", streamData},
        {"other filter", replaceOnce(predicted, "/FlateDecode", "/LZWDecodeXX"), PDFSTREAM_ERROR,
         "rawPdf: reading xref table at: ", streamData},
        {"length past the end", replaceOnce(stream, "/Length ", "/Length 9999"), PDFFORMAT_ERROR,
         "rawPdf: reading xref table at: ", at("/Length ", 8)},
    };
    // The flate data itself damaged: flip bytes inside the compressed stream.
    std::string broken = predicted;
    size_t s = broken.rfind(">>\nstream\n") + 10;
    for (size_t i = s + 2; i < s + 8; ++i) broken[i] = static_cast<char>(broken[i] ^ 0x55);

    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({"damaged flate data", broken, PDFSTREAM_ERROR, "rawPdf: reading xref table at: ", streamData});
    for (const Case& c : all) {
        LogCapture log;
        pdfTools t;
        EXPECT_EQ(t.load(bytes(c.pdf), c.name), c.status) << c.name;
        std::vector<std::string> errors = log.errors();
        ASSERT_EQ(errors.size(), 1u) << c.name << "\n" << log.text();
        EXPECT_EQ(errors[0].rfind(c.line, 0), 0u) << c.name << ": " << errors[0];
        EXPECT_EQ(t.failure().code, c.status) << c.name;
        EXPECT_EQ(t.failure().offset, c.where(c.pdf)) << c.name << ": " << t.failure().what;
    }
}

TEST(RawPdfObjects, TextOfPlainAndCompressedObjects) {
    Layout l;
    l.stream = true;
    std::vector<Obj> objs = onePage();
    objs.push_back({4, "<</In 4>>", true});
    objs.push_back({5, "<</In 5>>", true});
    objs.push_back({6, "123"});  // no dictionary or array before the end
    pdfTools t;
    ASSERT_EQ(t.load(bytes(build(objs, l)), "objects"), 0);
    EXPECT_EQ(objectText(t, 2), "<</Type/Pages/Kids[3 0 R]/Count 1>>\nendobj\r\n");
    EXPECT_EQ(objectText(t, 4), "<</In 4>>\n");
    EXPECT_EQ(objectText(t, 5), "<</In 5>>\n");
    EXPECT_EQ(objectText(t, 0), "<none>");
    EXPECT_EQ(objectText(t, 99), "<none>");
    EXPECT_EQ(objectText(t, -1), "<none>");
}

TEST(PdfObjectBuffer, AppendFindAndSigFlags) {
    pdfObject o(8);
    EXPECT_EQ(o.append("<<ab", 4), 4);
    EXPECT_EQ(o.append("cdefg", 5), -1);
    EXPECT_EQ(o.text(), "<<ab");
    EXPECT_EQ(o.append(">>cd", 4), 4);
    // A keyword that ends exactly at the end of a full buffer is not found.
    EXPECT_EQ(o.find("cd"), nullptr);
    EXPECT_EQ(o.find("ab"), o.data() + 2);
    o.insertSigFlags(o.data() + 2);
    EXPECT_EQ(o.text(), "<</SigFlags 3ab>>cd");
    EXPECT_EQ(o.capacity(), 20);
}

// Inputs shaped to make a reader slow: each is read once, in time that grows
// with its size, not with its square.
TEST(RawPdfLoad, HostileShapesPrepareInLinearTime) {
    Layout stream;
    stream.stream = true;
    // A 10,000-page tree in one object stream behind a head padded with white space.
    Layout padded = stream;
    padded.objStmHead = [](const std::string& head) { return head + std::string(30000, ' '); };
    std::vector<Obj> tree = {{1, "<</Type/Catalog/Pages 2 0 R>>", true}};
    std::string kids;
    for (int i = 0; i < 10000; ++i) {
        tree.push_back({10 + i, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>", true});
        kids += std::to_string(10 + i) + " 0 R ";
    }
    tree.push_back({2, "<</Type/Pages/Kids[" + kids + "]/Count 10000>>", true});
    // Unclosed strings and dictionaries in an object stream's objects.
    std::vector<Obj> unclosed = onePage();
    unclosed[0].inObjStm = unclosed[2].inObjStm = true;
    for (int i = 0; i < 400; ++i) unclosed.push_back({10 + i, std::string(100, '(') + "<<[", true});
    // A trailer of many keys.
    std::string keys;
    for (int i = 0; i < 100000; ++i) keys += "/K" + std::to_string(i) + " 1";
    Layout crowded;
    crowded.trailer = keys;
    struct Case { const char* name; std::string pdf; int status; };
    const Case cases[] = {
        {"10,000 pages in a padded object stream", build(tree, padded), 0},
        {"a trailer of 100,000 keys", build(onePage(), crowded), 0},
        {"unclosed values in an object stream", build(unclosed, stream), 0},
    };
    for (const Case& c : cases) {
        pdfTools t;
        ASSERT_EQ(t.load(bytes(c.pdf), c.name), 0) << c.name;
        HashResult r;
        EXPECT_EQ(t.MobSig_getHash(SignRequest{"Wien", "Freigabe", "Max", ""}, SignOptions{}, r), c.status) << c.name;
    }
}

// An object no section lists keeps its number: a repairing reader still finds
// it, so new objects go above it.
TEST(RawPdfLoad, NumbersOnlyTheBodyDefinesAreInUse) {
    const std::string pdf = beforeTable(build(onePage(), Layout()), "12 0 obj\n<</Orphan true>>\nendobj\n");
    pdfTools t;
    ASSERT_EQ(t.load(bytes(pdf), "orphan"), 0);
    EXPECT_GE(t.document()->raw->highestUsedNumber(), 12);
}
