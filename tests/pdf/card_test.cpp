// The hand-made documents signed with the demo card through the front end:
// every signed copy validates with pdfsig, qpdf and OpenSSL, renders like its
// original, and takes a second signature.

#include "common/DemoToken.h"
#include "common/SignedPdf.h"
#include "frontend/LibQsealPdf.h"
#include "frontend/QsealClientSigner.h"
#include "Fixtures.h"
#include "Rendering.h"

#include <gtest/gtest.h>

using namespace Tarvik;
using namespace Tarvik::qseal::cms;
using namespace pdftest;

namespace {

class CardSignedFixtures : public testutil::WithDemoCard<::testing::Test> {
protected:
    void SetUp() override { expectReady(); }

    // The signed copy, or an empty text.
    static std::string signWithCard(const std::string& pdf, bool qualified) {
        SignRequest req;
        req.location = "Graz";
        req.reason = "Freigabe";
        req.signerName = "Erika Mustermann";
        HashResult h;
        if (LibQsealPdf().prepareDocument(bytes(pdf), req, SignOptions{2, qualified}, h) != 0) return "";
        QsealClientSigner signer(0, qualified, h);
        std::vector<SlotEntry*> slots;
        signer.GetSlots(slots);
        signer.loadTrustStore(card->casPath());
        Signature sig = signer.sign();
        std::vector<unsigned char> out;
        if (sig == emptySignature() || LibQsealPdf().embedSignature(h.preparedPdf, h.contentsOffset, sig, out) != 0)
            return "";
        return str(out);
    }
};

} // namespace

TEST_F(CardSignedFixtures, ValidateRenderUnchangedAndSignAgain) {
    testutil::TempDir dir;
    for (const Fixture& f : fixtures()) {
        if (f.status != 0) continue;
        SCOPED_TRACE(f.name);
        std::string copy = f.pdf;
        for (size_t n = 1; n <= 2; ++n) {
            copy = signWithCard(copy, n == 1);
            ASSERT_FALSE(copy.empty());
            const std::string file = dir / "signed.pdf";
            testutil::spit(file, copy);
            EXPECT_EQ(validators->pdfsig(file, n), "");
            EXPECT_EQ(validators->cms(file, card->casPath()), "");
            EXPECT_EQ(testutil::Validators::java(file), "");
            if (qpdfCheck(f.pdf) == 0) {
                EXPECT_EQ(validators->qpdf(file), "");
            }
            EXPECT_EQ(sameRendering(f.pdf, copy), "");
        }
    }
}
