// A signed copy shows exactly what its original showed: the hand-made
// documents, each signed (or refused) and compared page by page with poppler.
#include "pdf/PdfTools.h"
#include "Fixtures.h"
#include "Rendering.h"

#include <gtest/gtest.h>

using namespace Tarvik;
using namespace Tarvik::qseal;
using namespace pdftest;

namespace {

struct Signed {
    int status;
    std::string pdf;
};

Signed sign(const std::string& in, bool qualified = true) {
    pdfTools t;
    Signed s{t.load(bytes(in), "fixture"), ""};
    HashResult r;
    if (s.status == 0) s.status = t.MobSig_getHash(SignRequest{"Wien", "Freigabe", "Max", ""}, SignOptions{2, qualified}, r);
    if (s.status != 0) return s;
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
            // The first error line names the reason.
            std::vector<std::string> errors = log.errors();
            ASSERT_FALSE(errors.empty());
            EXPECT_NE(errors[0].find(f.reason), std::string::npos) << errors[0];
            continue;
        }
        EXPECT_EQ(once.status, 0) << log.text();
        if (once.status != 0) continue;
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
