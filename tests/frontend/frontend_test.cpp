// The front end: prepare, embed, and the card signer over the demo card.

#include "common/DemoToken.h"
#include "frontend/LibQsealPdf.h"
#include "frontend/QsealClientSigner.h"
#include "pdf/PdfBuilder.h"
#include "token/X509Holder.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace Tarvik;
using namespace Tarvik::qseal::cms;

namespace {

SignRequest request() {
    SignRequest r;
    r.location = "Wien";
    r.reason = "Test";
    r.signerName = "Erika Mustermann";
    return r;
}

std::string localeNow() { return std::setlocale(LC_ALL, nullptr); }

} // namespace

TEST(LibQsealPdf, UnloadableDocumentLogsTheLoadStatusOnly) {
    pdftest::LogCapture log;
    const std::string before = localeNow();
    HashResult h;
    const int32_t status = LibQsealPdf().prepareDocument(pdftest::bytes("%PDF-1.4\nnothing here\n"), request(),
                                                         SignOptions(), h);
    EXPECT_LT(status, 0);
    const auto errors = log.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "LibQsealPdf: pdf->load returned " + std::to_string(status));
    EXPECT_EQ(log.text().find("MobSig_getHash returned"), std::string::npos);
    EXPECT_EQ(localeNow(), before);
}

TEST(LibQsealPdf, LocaleIsRestoredAfterPreparing) {
    const char* wanted = std::setlocale(LC_NUMERIC, "C.UTF-8");
    if (!wanted) GTEST_SKIP() << "C.UTF-8 locale not available";
    const std::string before = localeNow();
    HashResult h;
    EXPECT_EQ(LibQsealPdf().prepareDocument(pdftest::bytes(pdftest::build(pdftest::onePage(), {})), request(),
                                            SignOptions(), h),
              0);
    EXPECT_EQ(localeNow(), before);
    EXPECT_EQ(h.digest.size(), 32u);
    EXPECT_EQ(h.preparedPdf[static_cast<size_t>(h.contentsOffset)], '<');
    std::setlocale(LC_ALL, "C");
}

TEST(LibQsealPdf, EmbedWritesHexAfterTheOpeningBracket) {
    HashResult h;
    ASSERT_EQ(LibQsealPdf().prepareDocument(pdftest::bytes(pdftest::build(pdftest::onePage(), {})), request(),
                                            SignOptions(), h),
              0);
    const size_t at = static_cast<size_t>(h.contentsOffset);
    struct Case { size_t bytes; bool fits; } cases[] = {{3000, true}, {7680, true}, {7681, false}};
    for (const auto& c : cases) {
        Signature sig(std::vector<unsigned char>(c.bytes, 0xAB));
        std::vector<unsigned char> out{1, 2, 3};
        const int32_t status = LibQsealPdf().embedSignature(h.preparedPdf, h.contentsOffset, sig, out);
        if (!c.fits) {
            EXPECT_NE(status, 0);
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(status, 0);
        ASSERT_EQ(out.size(), h.preparedPdf.size());
        const std::string s = pdftest::str(out);
        std::string hex;
        for (size_t i = 0; i < c.bytes; ++i) hex += "AB";
        EXPECT_EQ(s.substr(at + 1, 2 * c.bytes), hex);
        EXPECT_EQ(s.substr(at + 1 + 2 * c.bytes, 15360 - 2 * c.bytes), std::string(15360 - 2 * c.bytes, '0'));
        EXPECT_EQ(s[at + 15361], '>');
        EXPECT_EQ(s.substr(0, at + 1), pdftest::str(h.preparedPdf).substr(0, at + 1));
    }
}

class CardSigner : public ::testing::Test {
protected:
    static void SetUpTestSuite() { card = new testutil::DemoToken(); }
    static void TearDownTestSuite() {
        delete card;
        card = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(card->ok()) << card->log(); }
    static testutil::DemoToken* card;
};
testutil::DemoToken* CardSigner::card = nullptr;

TEST_F(CardSigner, ListsCardsAndReadsTheQualifiedCertificate) {
    QsealClientSigner signer;
    std::vector<SlotEntry*> slots;
    signer.GetSlots(slots);
    ASSERT_EQ(slots.size(), 1u);
    X509Holder cert(signer.GetCertificate(0));
    ASSERT_FALSE(cert.empty());
    EXPECT_EQ(cert.commonName(), "Erika Mustermann");

    pdftest::LogCapture log;
    EXPECT_EQ(signer.GetCertificate(7), nullptr);
    const auto errors = log.errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "LibQsealPdf: pkcs11.OpenSession() returned false");
    EXPECT_EQ(errors[1], "LibQsealPdf: pkcs11.GetCertificate() returned false");
}

TEST_F(CardSigner, SignsTheDigestOrReturnsTheEmptySignature) {
    HashResult h;
    ASSERT_EQ(LibQsealPdf().prepareDocument(pdftest::bytes(pdftest::build(pdftest::onePage(), {})), request(),
                                            SignOptions(), h),
              0);
    for (bool qualified : {true, false}) {
        QsealClientSigner signer(0, qualified, h);
        std::vector<SlotEntry*> slots;
        signer.GetSlots(slots);
        signer.loadTrustStore(card->casPath());
        Signature sig = signer.sign();
        EXPECT_NE(sig, emptySignature());
        EXPECT_GT(sig.getBytes().size(), 500u);
        std::vector<unsigned char> out;
        EXPECT_EQ(LibQsealPdf().embedSignature(h.preparedPdf, h.contentsOffset, sig, out), 0);
    }
    // A slot index beyond the current list signs nothing.
    QsealClientSigner beyond(3, true, h);
    std::vector<SlotEntry*> slots;
    beyond.GetSlots(slots);
    EXPECT_EQ(beyond.sign(), emptySignature());
}
