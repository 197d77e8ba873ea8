#pragma once
// Hand-made documents with the tricks real and crafted files use: each must
// sign with its rendering unchanged, or be refused with its status.

#include "pdf/PdfStatus.h"
#include "PdfBuilder.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace pdftest {


inline std::string streamObj(const std::string& dict, const std::string& data) {
    return "<<" + dict + "/Length " + std::to_string(data.size()) + ">>stream\n" + data + "\nendstream";
}

constexpr const char* kRed = "1 0 0 rg 20 20 100 60 re f";

// Catalog 1, pages 2, page 3 drawing a red box (content 4), and more objects.
inline std::vector<Obj> drawnPage(const std::string& pageExtra = "", const std::string& catalogExtra = "",
                           const std::string& content = kRed) {
    return {{1, "<</Type/Catalog/Pages 2 0 R" + catalogExtra + ">>"},
            {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
            {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R" + pageExtra + ">>"},
            {4, streamObj("", content)}};
}

inline std::vector<Obj> with(std::vector<Obj> objs, const std::vector<Obj>& more) {
    objs.insert(objs.end(), more.begin(), more.end());
    return objs;
}

inline std::string square(int x, int y, const char* color) {
    return "<</Type/Annot/Subtype/Square/Rect[" + std::to_string(x) + " " + std::to_string(y) + " " +
           std::to_string(x + 8) + " " + std::to_string(y + 8) + "]/C[" + color + "]/Border[0 0 1]>>";
}

// Where in a fixture's own bytes its refusal is found (-2 when the text is missing).
using Where = std::function<int64_t(const std::string&)>;

struct Fixture {
    std::string name;
    std::string pdf;
    int status;   // 0: must sign; else the refusal
    Where where = nullptr;  // a refusal: the offset its failure names
};

// The first occurrence of text (last: the last one), moved on by skip bytes.
inline Where at(std::string text, size_t skip = 0, bool last = false) {
    return [=](const std::string& pdf) -> int64_t {
        const size_t p = last ? pdf.rfind(text) : pdf.find(text);
        return p == std::string::npos ? -2 : static_cast<int64_t>(p + skip);
    };
}
inline Where lastAt(std::string text, size_t skip = 0) { return at(std::move(text), skip, true); }
// The header "n g obj" of object n.
inline Where object(int n, int generation = 0) {
    return at("\n" + std::to_string(n) + " " + std::to_string(generation) + " obj\n", 1);
}
// The header of the (only) object stream.
inline Where objectStream() {
    return [](const std::string& pdf) -> int64_t {
        const size_t t = pdf.find("/ObjStm");
        const size_t o = t == std::string::npos ? t : pdf.rfind(" obj\n", t);
        const size_t n = o == std::string::npos ? o : pdf.rfind('\n', o);
        return n == std::string::npos ? -2 : static_cast<int64_t>(n + 1);
    };
}
// Row n of the newest table, whose one subsection starts at object 0.
inline Where tableRow(int n) {
    return [=](const std::string& pdf) -> int64_t {
        const size_t x = pdf.rfind("\nxref\n");
        const size_t r = x == std::string::npos ? x : pdf.find('\n', x + 6);
        return r == std::string::npos ? -2 : static_cast<int64_t>(r + 1 + 20 * static_cast<size_t>(n));
    };
}


// Text put into a classic file's body just before its newest table, the
// offsets that follow moved along.
inline std::string beforeTable(const std::string& pdf, const std::string& text) {
    const size_t x = pdf.rfind("\nxref\n") + 1;
    std::string out = pdf.substr(0, x) + text + pdf.substr(x);
    const size_t sx = out.rfind("startxref\n") + 10;
    out.replace(sx, out.find('\n', sx) - sx, std::to_string(x + text.size()));
    return out;
}

// The object stream's dictionary rewritten by edit, padded to its old length so no offset moves.
inline std::string rewriteObjStmDict(const std::string& pdf, std::string (*edit)(const std::string&)) {
    const size_t b = pdf.rfind("<<", pdf.find("/Type/ObjStm")), e = pdf.find(">>", b) + 2;
    std::string d = edit(pdf.substr(b + 2, e - b - 4));
    d = "<<" + d + std::string(e - b - 4 - d.size(), ' ') + ">>";
    return pdf.substr(0, b) + d + pdf.substr(e);
}

inline std::string duplicatePair(const std::string& head) {
    // "1 0 3 N": the second pair names object 1 again.
    std::string h = head;
    h.replace(h.find(' ', h.find(' ') + 1) + 1, 1, "1");
    return h;
}

inline std::string swappedPairs(const std::string& head) {
    // "1 0 3 N" becomes "3 0 1 N": the entries' indexes name the other object.
    std::string h = head;
    const size_t second = h.find(' ', h.find(' ') + 1) + 1;
    std::swap(h[0], h[second]);
    return h;
}

// Documents that readers read differently: each must be refused with its own
// status, while its well-formed neighbours sign.
inline std::vector<Fixture> ambiguousFixtures() {
    using namespace Tarvik::qseal;
    std::vector<Fixture> out;
    Layout classic, stream;
    stream.stream = true;
    const std::string base = build(drawnPage(), classic);
    const std::string prev = std::to_string(findStartxref(base));
    auto update = [&](const std::vector<Obj>& objs) { return build(objs, classic, base); };
    const std::vector<Obj> blueBox = {{3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R/Annots[5 0 R]>>"},
                                      {5, square(40, 100, "0 0 1")}};

    // A key given twice, also when one is written with an escape.
    Layout twice = classic, escaped = classic, streamTwice = stream;
    twice.trailer = "/Root 1 0 R";
    escaped.trailer = "/R#6fot 1 0 R";
    streamTwice.trailer = "/W[1 4 2]";
    out.push_back({"trailer naming /Root twice", build(drawnPage(), twice), PDFDUPKEY_ERROR, lastAt("/Root")});
    out.push_back({"trailer naming /Root twice, once escaped", build(drawnPage(), escaped), PDFDUPKEY_ERROR,
                   at("/R#6fot")});
    out.push_back({"cross-reference stream naming /W twice", build(drawnPage(), streamTwice), PDFDUPKEY_ERROR,
                   lastAt("/W[")});
    // A cross-reference stream without /Length: other readers find its end only by repairing.
    std::string noLength = build(drawnPage(), stream);
    noLength.replace(noLength.rfind("/Length "), 8, "/Lengtx ");
    out.push_back({"cross-reference stream without /Length", noLength, PDFXREFSTREAM_ERROR, lastAt("<</Type/XRef")});
    std::vector<Obj> packed = drawnPage("/Annots[5 0 R]");
    packed.push_back({5, square(40, 100, "0 0 1")});
    packed[0].inObjStm = packed[2].inObjStm = packed[4].inObjStm = true;
    out.push_back({"object stream naming /N twice",
                   rewriteObjStmDict(build(packed, stream), [](const std::string& d) {
                       return replaceOnce(d, "/Type/ObjStm/N 3", "/N 3/N 3");
                   }),
                   PDFDUPKEY_ERROR, at("/N 3/N 3", 4)});

    // Cross-reference data that says two things.
    Layout hybridFree = classic;
    hybridFree.hybrid = hybridFree.hybridFree = true;
    out.push_back({"hybrid table marking a compressed object free", build(packed, hybridFree), PDFXREFCONFLICT_ERROR,
                   tableRow(1)});
    Layout dupPair = stream, swapped = stream;
    dupPair.objStmHead = duplicatePair;
    swapped.objStmHead = swappedPairs;
    out.push_back({"object stream listing a number twice", build(packed, dupPair), PDFXREFCONFLICT_ERROR,
                   objectStream()});
    out.push_back({"object stream index naming another object", build(packed, swapped), PDFXREFCONFLICT_ERROR,
                   objectStream()});
    std::vector<Obj> linearized = with({{9, "<</Linearized 1/L 0000000000/N 1>>"}}, drawnPage());
    std::string lin = build(linearized, classic);
    char len[16];
    std::snprintf(len, sizeof len, "%010zu", lin.size());
    out.push_back({"linearized file whose first section is not startxref's",
                   replaceOnce(lin, "/L 0000000000", std::string("/L ") + len), PDFXREFCONFLICT_ERROR, at("endobj\n", 7)});
    out.push_back({"linearized file updated since (its /L no longer matches)", lin, 0});

    // Sections chained by anything but a plain offset of a section.
    const std::string updated = update(blueBox);
    out.push_back({"/Prev 0", replaceOnce(updated, "/Prev " + prev, "/Prev 0"), PDFXREFSYNTAX_ERROR,
                   at("/Prev 0", 6)});
    out.push_back({"/Prev as a real", replaceOnce(updated, "/Prev " + prev, "/Prev " + prev + ".0"), PDFXREFSYNTAX_ERROR,
                   at("/Prev ", 6)});
    Layout hybrid = classic;
    hybrid.hybrid = true;
    const std::string hy = build(packed, hybrid);
    const size_t xs = hy.find("/XRefStm ") + 9;
    out.push_back({"/XRefStm as a real", hy.substr(0, hy.find('>', xs)) + ".0" + hy.substr(hy.find('>', xs)),
                   PDFXREFSYNTAX_ERROR, at("/XRefStm ", 9)});
    // A /Length that "endstream" does not follow: a repairing reader measures the data anew.
    std::string longLength = build(drawnPage(), stream);
    {
        const size_t value = longLength.find("/Length ", longLength.find("/Type/XRef")) + 8;
        const size_t digits = longLength.find_first_not_of("0123456789", value) - value;
        // Two bytes on: into "endstream" itself (one on would end on its EOL).
        longLength.replace(value, digits, std::to_string(std::stoi(longLength.substr(value, digits)) + 2));
    }
    out.push_back({"cross-reference stream /Length beyond its data", longLength, PDFREPAIR_ERROR,
                   lastAt("/Length ", 8)});
    out.push_back({"startxref run into its offset", replaceOnce(base, "startxref\n", "startxref"), PDFXREFSYNTAX_ERROR,
                   lastAt("startxref")});
    std::string comment = base;
    comment.insert(comment.find(" n\r\n") + 4, "% moved\r\n");
    out.push_back({"comment between table rows", comment, PDFXREFSYNTAX_ERROR, at("% moved")});
    out.push_back({"NUL after the xref keyword", replaceOnce(base, "\nxref\n", std::string("\nxref\0\n", 7)), PDFXREFSYNTAX_ERROR,
                   lastAt(std::string("xref\0", 5), 4)});
    std::string blank = base;
    blank.insert(blank.find('\n', blank.rfind("\nxref\n") + 6) + 1, "\n");
    out.push_back({"blank line between a subsection's header and its rows", blank, PDFXREFSYNTAX_ERROR,
                   lastAt("\n\n0000000000", 1)});
    Layout farTail = classic;
    farTail.tail = std::string(1100, ' ');
    out.push_back({"startxref further from the end than readers look", build(drawnPage(), farTail),
                   PDFXREFSYNTAX_ERROR, lastAt("startxref")});
    Layout encrypted = classic;
    encrypted.trailer = "/Encrypt 9 0 R";
    out.push_back({"/Encrypt only in an older trailer", build(blueBox, classic, build(drawnPage(), encrypted)),
                   PDFENCRYPTED_ERROR, at("/Encrypt ", 9)});

    // Objects only a repair finds, or finds elsewhere.
    const std::string orphan = "9 0 obj\n" + square(40, 100, "0 0 1") + "\nendobj\n";
    out.push_back({"referenced object no section lists",
                   beforeTable(build(drawnPage("/Annots[9 0 R]"), classic), orphan), PDFREPAIR_ERROR,
                   object(9)});
    out.push_back({"unreferenced object no section lists", beforeTable(base, orphan), 0});
    out.push_back({"later definition the table does not name",
                   beforeTable(build(with(drawnPage("/Annots[5 0 R]"), {{5, square(40, 100, "0 0 1")}}), classic),
                               "5 0 obj\n" + square(120, 40, "0 1 0") + "\nendobj\n"),
                   PDFREPAIR_ERROR, lastAt("\n5 0 obj\n", 1)});
    out.push_back({"redefinition listed by a later section", update(blueBox), 0});
    out.push_back({"object stream redefined by a later classic section", build(blueBox, classic, build(packed, stream)), 0});

    // References and page trees read differently.
    out.push_back({"reference of another generation",
                   build(with(drawnPage("/Annots[5 1 R]"), {{5, square(40, 100, "0 0 1")}}), classic),
                   PDFREFERENCE_ERROR, object(3)});
    out.push_back({"/Pages of another generation", replaceOnce(base, "/Pages 2 0 R", "/Pages 2 3 R"), PDFREFERENCE_ERROR,
                   object(1)});
    out.push_back({"/Kids with 0R", replaceOnce(base, "/Kids[3 0 R]", "/Kids[3 0R ]"), PDFREFERENCE_ERROR,
                   at("/Kids[", 6)});
    std::vector<Obj> direct = drawnPage();
    direct[1].body = "<</Type/Pages/Kids[<</Type/Page/MediaBox[0 0 200 200]>> 3 0 R]/Count 2>>";
    out.push_back({"/Kids with a direct page", build(direct, classic), PDFREFERENCE_ERROR, at("/Kids[", 6)});
    out.push_back({"/Pages node without /Kids",
                   build({{1, "<</Type/Catalog/Pages 2 0 R>>"},
                          {2, "<</Type/Pages/Count 1/MediaBox[0 0 200 200]/Contents 3 0 R>>"},
                          {3, streamObj("", kRed)}},
                         classic),
                   PDFREFERENCE_ERROR, object(2)});

    // Loops and sizes: an object stream whose /Length is an object inside it.
    std::vector<Obj> selfLength = drawnPage();
    selfLength[0].inObjStm = selfLength[2].inObjStm = true;
    selfLength.push_back({9, "1000", true});
    const std::string self = rewriteObjStmDict(build(selfLength, stream), [](const std::string& d) {
        return d.substr(12, d.find("/Length ") + 8 - 12) + "9 0 R";
    });
    out.push_back({"object stream whose length is inside it", self, PDFSTREAM_ERROR, object(10)});
    // Kept last: the damaged-input test draws its mutations in fixture order.
    out.push_back({"trailer dictionary followed by stream",
                   replaceOnce(base, ">>\nstartxref", ">>stream\nx\nendstream\nstartxref"), PDFXREFSYNTAX_ERROR,
                   lastAt(">>stream", 2)});
    return out;
}

// What sends a viewer to its repair reader, and what that reader finds otherwise than
// the entries: each refused at its place, beside a neighbour that differs only in the
// trick and signs.
inline std::vector<Fixture> repairFixtures() {
    using namespace Tarvik::qseal;
    std::vector<Fixture> out;
    Layout classic, stream;
    stream.stream = true;
    const std::string base = build(drawnPage(), classic);
    const std::string blue = square(40, 100, "0 0 1");

    // A reference to a free entry (5 lies between objects in use).
    out.push_back({"reference to a free entry", build(with(drawnPage("/Annots[5 0 R]"), {{6, blue}}), classic),
                   PDFREFERENCE_ERROR, object(3)});
    out.push_back({"reference to the object in use beside a free entry",
                   build(with(drawnPage("/Annots[6 0 R]"), {{6, blue}}), classic), 0});

    // The first subsection "1 N" starting with the free head of the list: one reader shifts it to 0.
    const std::string head = "xref\n0 5\n0000000000 65535 f\r\n";
    out.push_back({"subsection 1 N starting with the free head", replaceOnce(base, head, "xref\n1 5\n0000000000 65535 f\r\n"),
                   PDFXREFSYNTAX_ERROR, at("\n1 5\n", 1)});
    out.push_back({"subsection 1 N starting with object 1", replaceOnce(base, head, "xref\n1 4\n"), 0});
    out.push_back({"subsection line with two spaces", replaceOnce(base, "xref\n0 5\n", "xref\n0  5\n"),
                   PDFXREFSYNTAX_ERROR, at("\n0  5", 2)});
    out.push_back({"subsection line with a tab", replaceOnce(base, "xref\n0 5\n", "xref\n0\t5\n"), PDFXREFSYNTAX_ERROR,
                   at("\n0\t5", 2)});

    // Object streams a rebuilding reader does not take for one.
    std::vector<Obj> packed = drawnPage("/Annots[5 0 R]");
    packed.push_back({5, blue});
    packed[0].inObjStm = packed[2].inObjStm = packed[4].inObjStm = true;
    const std::string objStm = build(packed, stream);
    out.push_back({"object stream of /Type /ObjStm with /Length", objStm, 0});
    out.push_back({"object stream without /Type",
                   rewriteObjStmDict(objStm, [](const std::string& d) { return replaceOnce(d, "/Type/ObjStm", ""); }),
                   PDFREPAIR_ERROR, [](const std::string& pdf) -> int64_t {
                       const size_t d = pdf.find("<</N 3/First");
                       return d == std::string::npos ? -2 : static_cast<int64_t>(pdf.rfind('\n', d - 2) + 1);
                   }});
    out.push_back({"object stream without /Length",
                   rewriteObjStmDict(objStm, [](const std::string& d) { return replaceOnce(d, "/Length ", "/Lengtx "); }),
                   PDFREPAIR_ERROR, objectStream()});

    // A value not followed by endobj: one reader drops the object, another takes the last value.
    auto annotated = [&](const std::string& body) { return build(with(drawnPage("/Annots[5 0 R]"), {{5, body}}), classic); };
    out.push_back({"an annotation followed by endobj", annotated(blue), 0});
    out.push_back({"a second value before endobj", annotated(blue + "\n" + square(120, 40, "0 1 0")), PDFREPAIR_ERROR,
                   at("\n<</Type/Annot", 1, true)});
    out.push_back({"junk before endobj", annotated(blue + " junk"), PDFREPAIR_ERROR, at(" junk", 1)});
    out.push_back({"a stream's data not followed by endobj",
                   build({drawnPage()[0], drawnPage()[1], drawnPage()[2], {4, streamObj("", kRed) + "\n0"}}, classic),
                   PDFREPAIR_ERROR, at("endstream\n0", 10)});
    out.push_back({"endstream run into a regular byte", replaceOnce(base, "\nendstream\nendobj", "\nendstream\xF5" "endobj"),
                   PDFREPAIR_ERROR, object(4)});
    // Names cut at #00 by readers keeping names as C strings.
    out.push_back({"a name with #00", build(drawnPage("/PieceInfo<</A#00B 1>>"), classic), PDFDUPKEY_ERROR, at("/A#00B")});
    out.push_back({"a name with #20", build(drawnPage("/PieceInfo<</A#20B 1>>"), classic), 0});

    // Cross-reference offsets a reader reading whole words reads otherwise.
    std::vector<Obj> twenty = drawnPage();
    for (int n = 5; n < 20; ++n) twenty.push_back({n, "<</N " + std::to_string(n) + ">>"});
    const std::string s20 = build(twenty, stream);
    const size_t sx = s20.rfind("startxref\n") + 10;
    const std::string into = s20.substr(0, sx) + std::to_string(std::stoi(s20.substr(sx)) + 1) + "\n%%EOF\n";
    out.push_back({"cross-reference stream 20 whole", s20, 0});
    out.push_back({"startxref one byte into the stream's header", into, PDFXREFSYNTAX_ERROR, lastAt("startxref\n", 10)});
    out.push_back({"cross-reference stream's endstream run into a regular byte",
                   replaceOnce(build(drawnPage(), stream), "\nendstream\nendobj\nstartxref", "\nendstream\xF5" "endobj\nstartxref"),
                   PDFREPAIR_ERROR, lastAt("/Length ", 8)});

    // Definitions only the line scan sees: in a string, in stream data, at a 255-byte cut.
    const std::string fake = "3 0 obj\n<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>\nendobj\n";
    auto hiddenAfter = [&](const std::string& body) {
        return build(with(drawnPage("", "/PieceInfo 5 0 R"), {{5, body}}), classic);
    };
    out.push_back({"definition hidden in a string after the object", hiddenAfter("<</S(x\n" + fake + ")>>"),
                   PDFREPAIR_ERROR, at("\n3 0 obj", 1, true)});
    out.push_back({"definition hidden in a string before the object",
                   build(with({{5, "<</S(x\n" + fake + ")>>"}}, drawnPage("", "/PieceInfo 5 0 R")), classic), 0});
    // The catalog's own string: the update copies it as a hexadecimal string.
    out.push_back({"definition hidden in the catalog's string", build(drawnPage("", "/Lang(x\n" + fake + ")"), classic), 0});
    out.push_back({"definition hidden in stream data after the object", hiddenAfter(streamObj("", "%\n" + fake)),
                   PDFREPAIR_ERROR, at("\n3 0 obj", 1, true)});
    out.push_back({"definition at a 255-byte cut", hiddenAfter("<</S(" + std::string(250, 'x') + "3 0 obj <<>> )>>"),
                   PDFREPAIR_ERROR, at("x3 0 obj", 1)});
    out.push_back({"definition a byte after a 255-byte cut", hiddenAfter("<</S(" + std::string(249, 'x') + "3 0 obj <<>> )>>"),
                   0});
    // Only a reader ending streams at the first "endstream" sees the definition behind it.
    out.push_back({"definition behind endstream in stream data",
                   hiddenAfter(streamObj("", "q endstream 3 0 obj <</Type/Page>> endobj Q")), PDFREPAIR_ERROR,
                   at("endstream 3 0 obj", 10)});
    out.push_back({"endstream in stream data without a definition",
                   hiddenAfter(streamObj("", "q endstream 3 0 R endobj Q")), 0});
    return out;
}

inline std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    Layout classic, stream;
    stream.stream = true;

    // A white-out form listed by the table but at or above /Size: viewers still
    // draw it, so the update must not give its number to a new object.
    std::vector<Obj> whiteOut = drawnPage("/Resources<</XObject<</W 6 0 R>>>>", "",
                                          std::string(kRed) + " /W Do");
    whiteOut.push_back({5, "<</Filler true>>"});
    whiteOut.push_back({6, streamObj("/Type/XObject/Subtype/Form/BBox[0 0 200 200]", "1 1 1 rg 20 20 100 60 re f")});
    Layout hiddenClassic = classic, hiddenStream = stream;
    hiddenClassic.size = hiddenStream.size = 6;
    out.push_back({"objects beyond /Size (table)", build(whiteOut, hiddenClassic), 0});
    out.push_back({"objects beyond /Size (stream)", build(whiteOut, hiddenStream), 0});
    // Only a reference names object 9: null to us, a reason to repair for a viewer.
    out.push_back({"referenced number above everything",
                   build(drawnPage("/Resources<</XObject<</W 9 0 R>>>>", "", std::string(kRed) + " /W Do"), classic),
                   Tarvik::qseal::PDFREFERENCE_ERROR, object(3)});

    // /Annots that is no array: viewers show none of what it holds.
    out.push_back({"/Annots pointing at a dictionary",
                   build(with(drawnPage("/Annots 5 0 R"), {{5, "<</A 6 0 R>>"}, {6, square(40, 100, "0 0 1")}}),
                         classic),
                   Tarvik::qseal::PDFANNOTS_ERROR, object(5)});
    out.push_back({"/Fields pointing at a dictionary",
                   build(with(drawnPage("", "/AcroForm 5 0 R"), {{5, "<</Fields 6 0 R>>"}, {6, "<</A 1>>"}}), classic),
                   Tarvik::qseal::PDFFIELDS_ERROR, object(6)});
    out.push_back({"a page that is a stream",
                   build({{1, "<</Type/Catalog/Pages 2 0 R>>"},
                          {2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>"},
                          {3, streamObj("/Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]", "x")},
                          {4, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 5 0 R>>"},
                          {5, streamObj("", kRed)}},
                         classic),
                   Tarvik::qseal::PDFPARSE_ERROR, object(3)});
    out.push_back({"a page naming /Annots twice",
                   build(with(drawnPage("/Annots[5 0 R]/Annots[]"), {{5, square(40, 100, "0 0 1")}}), classic),
                   Tarvik::qseal::PDFDUPKEY_ERROR, lastAt("/Annots")});
    // The table's entry for the page leads to another object's header.
    std::string misplaced = build(with(drawnPage(), {{5, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 50 50]>>"}}), classic);
    char wrong[24], right[24];
    std::snprintf(right, sizeof right, "%010zu 00000 n", misplaced.find("3 0 obj"));
    std::snprintf(wrong, sizeof wrong, "%010zu 00000 n", misplaced.find("5 0 obj"));
    misplaced.replace(misplaced.find(right), std::strlen(right), wrong);
    out.push_back({"bytes before the header", "\n" + build(drawnPage(), classic), Tarvik::qseal::PDFFORMAT_ERROR,
                   at("%PDF-")});
    out.push_back({"an entry leading to another object", misplaced, Tarvik::qseal::PDFPARSE_ERROR, object(5)});
    out.push_back({"nested arrays in annotations",
                   build(with(drawnPage("/Annots 5 0 R"),
                              {{5, "[<</Type/Annot/Subtype/Square/Rect[30 100 90 160]/C[0 0 1]/BS<</W 2/D[3 2]>>"
                                   "/Border[0 0 2[3 2]]>> 6 0 R]"},
                               {6, square(120, 120, "0 1 0")}}),
                         classic),
                   0});
    // Keys in strings and nested dictionaries must not be taken for the object's own.
    std::vector<Obj> decoys = {
        {1, "<</Type/Catalog/Lang(/Pages 7 0 R /AcroForm 8 0 R endobj)/Pages 2 0 R/AcroForm 5 0 R>>"},
        {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
        {3, "<</Type/Page/T(/Annots[9 0 R] endobj)/PieceInfo<</X<</Annots[9 0 R]>>>>/Parent 2 0 R"
            "/MediaBox[0 0 200 200]/Contents 4 0 R%/Annots[9 0 R]\n/Annots[6 0 R]>>"},
        {4, streamObj("", kRed)},
        {5, "<</DR<</Fields[9 0 R]/SigFlags 0>>/Fields[6 0 R]>>"},
        {6, "<</FT/Tx/T(name)/Type/Annot/Subtype/Widget/Rect[10 150 60 170]/P 3 0 R/MK<</BG[0 1 0]>>>>"},
        {7, "<</Type/Page/MediaBox[0 0 50 50]>>"},
        {8, "<</Fields[]>>"},
        {9, square(150, 150, "0 0 1")},
    };
    out.push_back({"keys inside strings, comments and nested dictionaries", build(decoys, classic), 0});
    // Values glued to their keys: the new value must not merge with the key's name.
    out.push_back({"form flags glued to their key (catalog)",
                   build(drawnPage("/Annots[]", "/AcroForm<</Fields[]/SigFlags/Off/DA(/Helv 0 Tf)>>"), classic), 0});
    out.push_back({"form flags glued to their key (form object)",
                   build(with(drawnPage("", "/AcroForm 5 0 R"), {{5, "<</SigFlags(x)/Fields[]>>"}}), classic), 0});

    // Objects of generation 1 and 2.
    std::vector<Obj> gens = {
        {1, "<</Type/Catalog/Pages 2 0 R/AcroForm 5 2 R>>"},
        {2, "<</Type/Pages/Kids[3 1 R]/Count 1>>"},
        {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R/Annots[6 0 R]>>", false, 1},
        {4, streamObj("", kRed)},
        {5, "<</Fields[6 0 R]>>", false, 2},
        {6, "<</FT/Tx/T(a)/Type/Annot/Subtype/Widget/Rect[10 150 60 170]/P 3 1 R/MK<</BG[0 0 1]>>>>"},
    };
    out.push_back({"generation 1 and 2 objects (table)", build(gens, classic), 0});
    out.push_back({"generation 1 and 2 objects (stream)", build(gens, stream), 0});

    // Office suites: a classic table whose trailer names a stream for the objects in object streams.
    std::vector<Obj> hybridObjs = drawnPage("/Annots[5 0 R]");
    hybridObjs.push_back({5, square(100, 100, "0 0 1")});
    hybridObjs[0].inObjStm = hybridObjs[2].inObjStm = hybridObjs[4].inObjStm = true;
    Layout hybrid = classic;
    hybrid.hybrid = true;
    out.push_back({"hybrid-reference file", build(hybridObjs, hybrid), 0});
    // Its page tree too: a reader that takes /XRefStm from the newest trailer only must still find it.
    hybridObjs[1].inObjStm = true;
    out.push_back({"hybrid-reference file, page tree in the object stream", build(hybridObjs, hybrid), 0});

    // An update whose stream lists the base's own cross-reference stream as an object.
    Layout relist = stream;
    relist.relist = true;
    out.push_back({"stream listing an older cross-reference stream",
                   build({{4, streamObj("", "0 0 1 rg 50 50 80 80 re f")}}, relist, build(drawnPage(), stream)), 0});

    // Rows with every PNG filter type.
    for (int type : {0, 1, 2, 3, 4, -1}) {
        Layout p = stream;
        p.predictor = true;
        p.png = type;
        p.w[0] = 1; p.w[1] = 2; p.w[2] = 1;
        std::vector<Obj> objs = drawnPage();
        objs[2].inObjStm = true;
        for (int i = 5; i < 40; ++i) objs.push_back({i, "<</N " + std::to_string(i * 37) + ">>", i % 2 == 0});
        out.push_back({"PNG rows of type " + (type < 0 ? std::string("0 to 4") : std::to_string(type)), build(objs, p), 0});
    }

    Layout indirect = stream;
    indirect.indirectLength = true;
    indirect.flate = true;
    std::vector<Obj> packed = drawnPage();
    packed[0].inObjStm = packed[2].inObjStm = true;
    out.push_back({"indirect stream lengths", build(packed, indirect), 0});
    // Damage other readers answer by dropping every object of the stream.
    std::string fewPairs = build(packed, stream);
    fewPairs.replace(fewPairs.find("/ObjStm/N 2"), 11, "/ObjStm/N 7");
    out.push_back({"object stream with fewer pairs than /N", fewPairs, Tarvik::qseal::PDFSTREAM_ERROR,
                   objectStream()});
    std::vector<Obj> packedMore = packed;
    packedMore.push_back({5, "<</Filler(" + std::string(3000, 'x') + ")>>", true});
    std::string cut = build(packedMore, stream);
    const size_t data = cut.find("stream\n", cut.find("/ObjStm")) + 7;
    cut[data + 30] = static_cast<char>(cut[data + 30] ^ 0x5a);
    out.push_back({"damaged object stream", cut, Tarvik::qseal::PDFSTREAM_ERROR,
                   objectStream()});

    Layout trailing = classic;
    trailing.tail = std::string(600, '\0') + "\n% written by a mail gateway\n" + std::string(300, ' ');
    out.push_back({"long bytes after the end marker", build(drawnPage(), trailing), 0});

    // Sizes real documents reach.
    std::string fields, annots;
    std::vector<Obj> form = drawnPage("/Annots 5 0 R", "/AcroForm 6 0 R");
    for (int i = 0; i < 1200; ++i) {
        const int n = 10 + i;
        form.push_back({n, "<</FT/Tx/T(f" + std::to_string(i) + ")/Type/Annot/Subtype/Widget/Rect[" +
                               std::to_string(5 * (i % 38)) + " " + std::to_string(5 * (i / 38)) + " " +
                               std::to_string(5 * (i % 38) + 4) + " " + std::to_string(5 * (i / 38) + 4) +
                               "]/P 3 0 R/MK<</BG[0 0 1]>>>>"});
        fields += std::to_string(n) + " 0 R ";
    }
    form.push_back({5, "[" + fields + "]"});
    form.push_back({6, "<</Fields[" + fields + "]/DA(/Helv 0 Tf 0 g)>>"});
    out.push_back({"1200 fields", build(form, stream), 0});
    std::vector<Obj> many = drawnPage("/Annots[" + [] {
        std::string a;
        for (int i = 0; i < 5000; ++i) a += std::to_string(10 + i) + " 0 R ";
        return a;
    }() + "]");
    for (int i = 0; i < 5000; ++i) many.push_back({10 + i, square(2 * (i % 95), 2 * (i / 95), "0 0 1")});
    out.push_back({"5000 annotations", build(many, classic), 0});
    for (Fixture& f : ambiguousFixtures()) out.push_back(std::move(f));
    for (Fixture& f : repairFixtures()) out.push_back(std::move(f));
    return out;
}

} // namespace pdftest
