// The real PDFs of other producers in the shared corpus.
#include "pdf/PdfTools.h"
#include "support/Paths.h"
#include "PdfBuilder.h"
#include "Oracle.h"
#include "Rendering.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Tarvik;
using namespace Tarvik::qseal;
using namespace pdftest;

namespace {

std::string corpusDir() {
    if (const char* env = std::getenv("QUILL_CORPUS")) return env;
    return QUILL_SOURCE_DIR "/../shared/corpus";
}

bool readCorpus(const std::string& name, std::vector<unsigned char>& out) {
    return readFile(joinPath(corpusDir(), name), out);
}

struct Expect { const char* file; int status; };

class Corpus : public ::testing::TestWithParam<Expect> {};

} // namespace

TEST_P(Corpus, SignsOrRefuses) {
    const Expect e = GetParam();
    std::vector<unsigned char> in;
    if (!readCorpus(e.file, in)) GTEST_SKIP() << "corpus file not found: " << joinPath(corpusDir(), e.file);

    LogCapture log;
    pdfTools t;
    int st = t.load(in, e.file);
    if (e.status != 0) {
        EXPECT_LT(st, 0) << e.file;
        if (e.status != -1) {
            EXPECT_EQ(st, e.status) << e.file;
        }
        EXPECT_EQ(log.errors().size(), 1u) << log.text();
        EXPECT_EQ(t.failure().code, st) << t.failure().what;
        EXPECT_LT(t.failure().offset, static_cast<int64_t>(in.size()));
        return;
    }
    ASSERT_EQ(st, 0) << log.text();
    EXPECT_FALSE(qpdfObjects(str(in)).empty());
    EXPECT_EQ(sameObjectsAsQpdf(str(in)), "");
    HashResult r;
    ASSERT_EQ(t.MobSig_getHash(SignRequest{"Wien", "Freigabe", "Max Muster", ""}, SignOptions{2, true}, r), 0)
        << log.text();
    std::vector<unsigned char> signedPdf;
    ASSERT_EQ(placeSignature(r.preparedPdf, r.contentsOffset, std::string(6000, 'B'), signedPdf), 0);
    const std::string f = str(signedPdf);
    const size_t c = static_cast<size_t>(r.contentsOffset);
    EXPECT_EQ(f.compare(0, in.size(), str(in)), 0);
    char br[64];
    std::snprintf(br, sizeof br, "/ByteRange[0 %10zu %10zu %7zu]/Contents<", c, c + kSigGapSize,
                  f.size() - c - kSigGapSize);
    EXPECT_EQ(f.rfind(br, c), c + 1 - std::strlen(br)) << br;
    EXPECT_EQ(qpdfCheck(f), 0);
    // The signed copy shows exactly what the original showed.
    EXPECT_EQ(sameRendering(str(in), f), "");

    // The signed output loads again and can be signed once more.
    pdfTools again;
    ASSERT_EQ(again.load(signedPdf, "again"), 0);
    HashResult r2;
    EXPECT_EQ(again.MobSig_getHash(SignRequest(), SignOptions{2, false}, r2), 0);
    EXPECT_EQ(qpdfCheck(str(r2.preparedPdf)), 0);
    EXPECT_EQ(sameRendering(str(in), str(r2.preparedPdf)), "");
}

INSTANTIATE_TEST_SUITE_P(
    SharedCorpus, Corpus,
    ::testing::Values(Expect{"gs_invoice.pdf", 0}, Expect{"qpdf_objstm.pdf", 0}, Expect{"qpdf_linearized.pdf", 0},
                      Expect{"cairo_invoice.pdf", 0}, Expect{"form_fields.pdf", 0},
                      Expect{"deep_pagetree.pdf", 0}, Expect{"incremental_update.pdf", 0},
                      Expect{"signed_once.pdf", 0}, Expect{"signed_podofo_objstm.pdf", 0},
                      Expect{"enc_aes256.pdf", PDFENCRYPTED_ERROR}, Expect{"damaged_truncated.pdf", -1}),
    [](const ::testing::TestParamInfo<Expect>& i) {
        std::string n = i.param.file;
        return n.substr(0, n.find('.'));
    });
