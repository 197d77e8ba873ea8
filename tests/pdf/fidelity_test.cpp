// A signed copy shows exactly what its original showed: the hand-made
// documents, each signed (or refused) and compared page by page with poppler,
// MuPDF and Ghostscript.
#include "pdf/PdfTools.h"
#include "Fixtures.h"
#include "Oracle.h"
#include "Rendering.h"

#include <gtest/gtest.h>

using namespace Tarvik;
using namespace Tarvik::qseal;
using namespace pdftest;

namespace {

struct Signed {
    int status;
    std::string pdf;
    Failure failure = {};  // of a refusal
};

Signed sign(const std::string& in, bool qualified = true) {
    pdfTools t;
    Signed s{t.load(bytes(in), "fixture"), ""};
    HashResult r;
    if (s.status == 0) s.status = t.MobSig_getHash(SignRequest{"Wien", "Freigabe", "Max", ""}, SignOptions{2, qualified}, r);
    if (s.status != 0) {
        s.failure = t.failure();
        return s;
    }
    std::vector<unsigned char> out;
    s.status = placeSignature(r.preparedPdf, r.contentsOffset, std::string(6000, 'B'), out);
    s.pdf = str(out);
    return s;
}

// How many signature fields qpdf finds with their widget on the first page.
int signatureFieldsOnFirstPage(const std::string& pdf) {
    testutil::TempDir d;
    testutil::spit(d / "f.pdf", pdf);
    testutil::ProcessResult r =
        testutil::runProcess({"qpdf", "--json=2", "--json-key=acroform", d / "f.pdf"});
    int n = 0;
    for (size_t p = r.output.find("\"fieldtype\": \"/Sig\""); p != std::string::npos;
         p = r.output.find("\"fieldtype\": \"/Sig\"", p + 1)) {
        size_t q = r.output.find("\"pageposfrom1\": ", p);
        if (q != std::string::npos && r.output.compare(q + 16, 2, "1,") == 0) ++n;
    }
    return n;
}

} // namespace

TEST(Fidelity, FixturesSignWithTheirRenderingUnchanged) {
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        LogCapture log;
        Signed once = sign(f.pdf);
        if (f.status != 0) {
            EXPECT_EQ(once.status, f.status);
            EXPECT_TRUE(once.pdf.empty());
            // The failure says where the fault stands in the fixture's own bytes.
            EXPECT_EQ(once.failure.code, f.status);
            EXPECT_EQ(once.failure.offset, f.where(f.pdf)) << once.failure.what;
            EXPECT_FALSE(once.failure.what.empty());
            continue;
        }
        EXPECT_EQ(once.status, 0) << log.text();
        if (once.status != 0) continue;
        EXPECT_EQ(sameObjectsAsQpdf(f.pdf), "");
        EXPECT_EQ(sameObjectsAsQpdf(once.pdf), "");
        EXPECT_EQ(once.pdf.compare(0, f.pdf.size(), f.pdf), 0);
        EXPECT_EQ(sameRendering(f.pdf, once.pdf), "");
        if (qpdfCheck(f.pdf) == 0) {
            EXPECT_EQ(qpdfCheck(once.pdf), 0);
        }
        EXPECT_EQ(signatureFieldsOnFirstPage(once.pdf), 1);

        Signed twice = sign(once.pdf, false);
        EXPECT_EQ(twice.status, 0) << log.text();
        if (twice.status != 0) continue;
        EXPECT_EQ(sameRendering(f.pdf, twice.pdf), "");
        if (qpdfCheck(f.pdf) == 0) {
            EXPECT_EQ(qpdfCheck(twice.pdf), 0);
        }
        EXPECT_EQ(signatureFieldsOnFirstPage(twice.pdf), 2);
    }
}

// Damaged variants of small documents: whatever the engine accepts, its own
// reader reads back, so the signed copy signs again, and the renderers show the
// copy as they showed the damaged original.
TEST(Fidelity, AcceptedDamagedInputsSignAgain) {
    Layout classic, stream;
    stream.stream = true;
    Layout packed = stream;
    packed.predictor = true;
    packed.png = -1;
    std::vector<Obj> inStm = drawnPage("/Annots[5 0 R]", "/AcroForm<</Fields[5 0 R]>>");
    inStm.push_back({5, "<</FT/Tx/T(a)/Type/Annot/Subtype/Widget/Rect[1 1 9 9]/P 3 0 R>>"});
    inStm[0].inObjStm = inStm[2].inObjStm = true;
    std::vector<std::string> bases = {build(drawnPage("/Annots[]"), classic), build(inStm, stream), build(inStm, packed)};
    for (const Fixture& f : fixtures())
        if (f.pdf.size() < 6000) bases.push_back(f.pdf);
    unsigned seed = 12345;
    auto next = [&] { seed = seed * 1103515245u + 12345u; return (seed >> 8) & 0xffffff; };
    int accepted = 0;
    for (const std::string& base : bases) {
        for (int i = 0; i < 60; ++i) {
            std::string m = base;
            const size_t at = next() % m.size();
            switch (next() % 3) {
            case 0: m[at] = static_cast<char>(next()); break;
            case 1: m.erase(at, 1 + next() % 4); break;
            default: m.insert(at, 1, " /[]()<>0R%"[next() % 11]); break;
            }
            Signed once = sign(m);
            if (once.status != 0) {
                // Every refusal is recorded as it is returned, at a place inside the input or at
                // its end (something missing there).
                EXPECT_EQ(once.failure.code, once.status) << "mutation " << i << " at " << at << ": " << once.failure.what;
                EXPECT_GE(once.failure.offset, -1);
                EXPECT_LE(once.failure.offset, static_cast<int64_t>(m.size())) << once.failure.what;
                continue;
            }
            ++accepted;
            EXPECT_EQ(sameObjectsAsQpdf(m), "") << "mutation " << i << " at " << at;
            Signed twice = sign(once.pdf, false);
            EXPECT_EQ(twice.status, 0) << "mutation " << i << " at " << at;
            if (i % 3 == 0) {
                // What poppler cannot show at all is not compared.
                const std::string why = sameRendering(m, once.pdf);
                if (why.find("original does not render") == std::string::npos) {
                    EXPECT_EQ(why, "") << "mutation " << i << " at " << at;
                }
            }
        }
    }
    EXPECT_GT(accepted, 100);
}
