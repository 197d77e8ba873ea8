#include "pdf/PdfTools.h"
#include "Fixtures.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <clocale>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <langinfo.h>
#include <thread>
#include <regex>

using namespace Tarvik;
using namespace Tarvik::qseal;
using namespace pdftest;

namespace {

struct Prepared {
    int status;
    HashResult r;
    Failure failure = {};
};

Prepared prepare(const std::string& pdf, const SignRequest& req = SignRequest{"Wien", "Freigabe", "Max", ""},
                 bool qualified = true) {
    pdfTools t;
    Prepared p{t.load(bytes(pdf), "doc"), HashResult()};
    if (p.status == 0) p.status = t.MobSig_getHash(req, SignOptions{2, qualified}, p.r);
    p.failure = t.failure();
    return p;
}

std::string update(const Prepared& p, size_t inputSize) { return str(p.r.preparedPdf).substr(inputSize); }

// Digest over everything but the gap, computed here independently.
std::vector<unsigned char> rangeDigest(const std::string& f, size_t c) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::vector<unsigned char> d(32);
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, f.data(), c);
    EVP_DigestUpdate(ctx, f.data() + c + kSigGapSize, f.size() - c - kSigGapSize);
    EVP_DigestFinal_ex(ctx, d.data(), nullptr);
    EVP_MD_CTX_free(ctx);
    return d;
}

// The prepared file is the input, an update whose /ByteRange leaves out exactly
// the gap, a digest over those ranges, and a file our reader and qpdf accept.
void expectSound(const std::string& in, const Prepared& p, const char* name) {
    ASSERT_EQ(p.status, 0) << name;
    const std::string f = str(p.r.preparedPdf);
    const size_t c = static_cast<size_t>(p.r.contentsOffset);
    EXPECT_EQ(f.compare(0, in.size(), in), 0) << name;
    ASSERT_GT(c, in.size()) << name;
    ASSERT_LE(c + kSigGapSize, f.size()) << name;
    EXPECT_EQ(f[c], '<');
    EXPECT_EQ(f.substr(c + 1, kSigGapDigits), std::string(kSigGapDigits, '0')) << name;
    EXPECT_EQ(f[c + kSigGapSize - 1], '>');
    char br[64];
    std::snprintf(br, sizeof br, "/ByteRange[0 %10zu %10zu %7zu]/Contents<", c, c + kSigGapSize,
                  f.size() - c - kSigGapSize);
    EXPECT_EQ(f.rfind(br, c), c + 1 - std::strlen(br)) << name << ": " << br;
    EXPECT_EQ(p.r.digest, rangeDigest(f, c)) << name;
    EXPECT_EQ(p.r.hashCode, 2);
    EXPECT_EQ(qpdfCheck(f), 0) << name;
    // A prepared file can be prepared again.
    EXPECT_EQ(prepare(f).status, 0) << name;
}

// Object numbers of the "N G obj" headers, in file order.
std::vector<std::string> headers(const std::string& u) {
    std::vector<std::string> out;
    for (size_t p = u.find(" obj"); p != std::string::npos; p = u.find(" obj", p + 4)) {
        size_t g = u.rfind(' ', p - 1);
        size_t n = u.find_last_not_of("0123456789", g - 1);
        n = n == std::string::npos ? 0 : n + 1;
        if (g != std::string::npos && g > n) out.push_back(u.substr(n, g - n));
    }
    return out;
}

struct Shape {
    const char* name;
    std::string pdf;
};

std::vector<Shape> shapes() {
    Layout classic, stream;
    stream.stream = true;
    std::vector<Obj> packed = onePage();
    packed[0].inObjStm = packed[2].inObjStm = true;
    std::vector<Obj> withForm = onePage("/AcroForm 4 0 R", "/Annots[5 0 R]");
    withForm.push_back({4, "<</Fields[5 0 R]/SigFlags 3>>"});
    withForm.push_back({5, "<</FT/Sig/T(old)/Rect[0 0 0 0]/Subtype/Widget/P 3 0 R>>"});
    std::vector<Obj> formRef = onePage("/AcroForm 4 0 R", "/Annots 6 0 R");
    formRef.push_back({4, "<</DA(/Helv 0 Tf 0 g)/Fields 7 0 R>>"});
    formRef.push_back({5, "<</FT/Tx/T(name)/Rect[0 0 10 10]/Subtype/Widget/P 3 0 R>>"});
    formRef.push_back({6, "[5 0 R]"});
    formRef.push_back({7, "[5 0 R]"});
    std::vector<Obj> direct = onePage("/AcroForm<</Fields[]>>");

    return {
        {"classic, no form", build(onePage(), classic)},
        {"stream, no form", build(onePage(), stream)},
        {"catalog in an object stream", build(packed, stream)},
        {"existing signature field", build(withForm, classic)},
        {"fields in an array object", build(formRef, stream)},
        {"form inside the catalog", build(direct, classic)},
    };
}

// A read-only shared mapping of a whole file.
struct FileMapping {
    explicit FileMapping(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
            size = static_cast<size_t>(st.st_size);
            void* m = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
            p = m == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(m);
        }
        if (fd >= 0) ::close(fd);
    }
    ~FileMapping() {
        if (p) ::munmap(const_cast<unsigned char*>(p), size);
    }
    const unsigned char* p = nullptr;
    size_t size = 0;
};

// Prepared over borrowed bytes: the update alone is built, the caller joins the two.
Prepared prepareBorrowed(const unsigned char* bytes, size_t n, bool mapped) {
    pdfTools t;
    Prepared p{t.loadBorrowed(bytes, n, "doc", mapped), HashResult()};
    if (p.status == 0) p.status = t.prepareUpdate(SignRequest{"Wien", "Freigabe", "Max", ""}, SignOptions{2, true}, p.r);
    if (p.status != 0) return p;
    EXPECT_TRUE(p.r.preparedPdf.empty());
    p.r.preparedPdf.assign(bytes, bytes + n);
    const unsigned char* u = reinterpret_cast<const unsigned char*>(t.update()->buffer());
    p.r.preparedPdf.insert(p.r.preparedPdf.end(), u, u + t.update()->total());
    EXPECT_EQ(t.readBack(p.r.preparedPdf.data(), p.r.preparedPdf.size()), 0);
    return p;
}

} // namespace

TEST(SignatureUpdate, DocumentsOfEveryShape) {
    for (const Shape& c : shapes()) expectSound(c.pdf, prepare(c.pdf), c.name);
}

// The reader's way: the document's bytes borrowed, from memory or from a file mapping
// whose pages the passes give back behind them (a document larger than the step between
// two releases included), and the update beside them.
TEST(SignatureUpdate, BorrowedDocumentsInPlace) {
    std::vector<Shape> docs = shapes();
    std::vector<Obj> big = onePage("", "/Contents 4 0 R");
    const std::string content = "0 0 m 10 10 l S\n%" + std::string(size_t(20) << 20, 'x');
    big.push_back({4, "<</Length " + std::to_string(content.size()) + ">>stream\n" + content + "\nendstream"});
    docs.push_back({"20 MB content stream", build(big, Layout())});
    testutil::TempDir dir;
    for (const Shape& c : docs) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(c.pdf.data());
        expectSound(c.pdf, prepareBorrowed(p, c.pdf.size(), false), c.name);
        testutil::spit(dir / "f.pdf", c.pdf);
        FileMapping m(dir / "f.pdf");
        ASSERT_TRUE(m.p) << c.name;
        expectSound(c.pdf, prepareBorrowed(m.p, m.size, true), c.name);
    }
}

// Offsets are 32-bit: a larger document is refused before a byte of it is read, never
// taken for the size it has modulo 2^32.
TEST(SignatureUpdate, BorrowedDocumentBeyondTwoGigabytesRefused) {
    const unsigned char byte = 0;
    for (uint64_t n : {uint64_t(INT32_MAX) - pdfTools::updateReserve + 1, uint64_t(1) << 31,
                       (uint64_t(1) << 32) + 1000}) {
        pdfTools t;
        EXPECT_EQ(t.loadBorrowed(&byte, static_cast<size_t>(n), "doc", true), PDFOFFSET_ERROR) << n;
        HashResult r;
        EXPECT_EQ(t.prepareUpdate(SignRequest(), SignOptions{2, true}, r), PDFOFFSET_ERROR) << n;
    }
}

TEST(SignatureUpdate, ClassicDocumentWithoutForm) {
    Layout l;
    l.trailer = "/Info 4 0 R/ID[<00ff><11ee>]";
    std::vector<Obj> objs = onePage();
    objs.push_back({4, "<</Producer(test)>>"});
    std::string in = build(objs, l);
    Prepared p = prepare(in, SignRequest{"Wien", "Test (1", "M\\x", ""});
    ASSERT_EQ(p.status, 0);
    std::string u = update(p, in.size());
    EXPECT_EQ(headers(u), (std::vector<std::string>{"5", "6", "7", "3", "8", "1"}));
    EXPECT_NE(u.find("<</Type/Sig/Filter/qseal.ECDSA/SubFilter/ETSI.CAdES.detached/R 119/M(D:"), std::string::npos);
    EXPECT_NE(u.find("/Name(M\\\\x)/Location(Wien)/Reason(Test \\(1)/ByteRange["), std::string::npos);
    EXPECT_NE(u.find("7 0 obj\n<</Rect[0.0 0.0 0.0 0.0]/Subtype/Widget/F 4/FT/Sig/P 3 0 R/T(Qualifizierte "
                     "Tarvik Signatur -  (6))/V 6 0 R/AP<</N 5 0 R>>>>\r\nendobj\r\n"),
              std::string::npos);
    EXPECT_NE(u.find("8 0 obj\n<</Fields[7 0 R]/SigFlags 3>>\r\nendobj\r\n"), std::string::npos);
    EXPECT_NE(u.find("1 0 obj\n<</AcroForm 8 0 R/Type/Catalog/Pages 2 0 R>>"), std::string::npos);
    EXPECT_NE(u.find("trailer\r\n<</Size 9/Root 1 0 R/Prev " + std::to_string(findStartxref(in)) +
                     "/Info 4 0 R/ID[<00ff><11ee>]>>"),
              std::string::npos);
}

TEST(SignatureUpdate, FormFlagsAndFilter) {
    struct Case { const char* name; std::string acro; bool qualified; const char* expect; };
    Case cases[] = {
        // Object 9 is the highest, so the new objects start at 10.
        {"flags added", "<</Fields[9 0 R]>>", true, "4 0 obj\n<</SigFlags 3/Fields[12 0 R 9 0 R]>>"},
        {"flags kept", "<</Fields[9 0 R]/SigFlags 1>>", true, "4 0 obj\n<</Fields[12 0 R 9 0 R]/SigFlags 1>>"},
        {"flags 0 get SignaturesExist", "<</SigFlags 0/Fields[]>>", true, "4 0 obj\n<</SigFlags 1/Fields[7 0 R ]>>"},
        {"append-only kept", "<</SigFlags 2 /Fields[]>>", true, "4 0 obj\n<</SigFlags 3 /Fields[7 0 R ]>>"},
        {"indirect flags", "<</SigFlags 3 0 R/Fields[]>>", true, "4 0 obj\n<</SigFlags 3/Fields[7 0 R ]>>"},
        {"flags inside a nested dictionary only", "<</DR<</SigFlags 1>>/Fields[]>>", true,
         "4 0 obj\n<</SigFlags 3/DR<</SigFlags 1>>/Fields[7 0 R ]>>"},
        {"advanced", "<</Fields[]>>", false, "/T(Tarvik Signatur -  (6))"},
    };
    for (const Case& c : cases) {
        std::vector<Obj> objs = onePage("/AcroForm 4 0 R");
        objs.push_back({4, c.acro});
        if (std::string(c.acro).find("9 0 R") != std::string::npos) objs.push_back({9, "<</FT/Tx/T(a)>>"});
        std::string in = build(objs, Layout());
        Prepared p = prepare(in, SignRequest(), c.qualified);
        ASSERT_EQ(p.status, 0) << c.name;
        std::string u = update(p, in.size());
        EXPECT_NE(u.find(c.expect), std::string::npos) << c.name << "\n" << u.substr(u.size() - 600);
        EXPECT_EQ(u.find("/Filter/Adobe.PPKMS") != std::string::npos, !c.qualified) << c.name;
    }
}

TEST(SignatureUpdate, RefusesWhatCannotBeWrittenWhole) {
    std::string in = build(onePage(), Layout());
    struct Case { const char* name; SignRequest req; std::string pdf; int status; Where where; };
    // Texts the request brings have no place in the document.
    const Where nowhere = [](const std::string&) -> int64_t { return -1; };
    Case cases[] = {
        {"reason too long", SignRequest{"", std::string(5000, 'r'), "", ""}, in, PDFSPACE_ERROR, nowhere},
        {"title too long", SignRequest{"", "", "", std::string(3000, 't')}, in, PDFSPACE_ERROR, nowhere},
        {"no page tree", SignRequest(), build({{1, "<</Type/Catalog>>"}}, Layout()), PDFFORMAT_ERROR,
         at("<</Type/Catalog>>")},
        {"page tree loop", SignRequest(),
         build({{1, "<</Type/Catalog/Pages 2 0 R>>"}, {2, "<</Type/Pages/Kids[2 0 R]>>"}}, Layout()),
         PDFPARSE_ERROR, object(2)},
    };
    for (const Case& c : cases) {
        Prepared p = prepare(c.pdf, c.req);
        EXPECT_EQ(p.status, c.status) << c.name;
        EXPECT_TRUE(p.r.preparedPdf.empty()) << c.name;
        EXPECT_EQ(p.failure.code, c.status) << c.name;
        EXPECT_EQ(p.failure.offset, c.where(c.pdf)) << c.name << ": " << p.failure.what;
    }
    // A long but fitting reason is written whole.
    Prepared ok = prepare(in, SignRequest{"", std::string(3000, 'r'), "", ""});
    ASSERT_EQ(ok.status, 0);
    EXPECT_NE(str(ok.r.preparedPdf).find("/Reason(" + std::string(3000, 'r') + ")"), std::string::npos);
}

// The prepared file is read back by the engine's own reader before it is digested.
TEST(SignatureUpdate, PreparedFileReadsBack) {
    std::string in = build(onePage(), Layout());
    pdfTools t;
    ASSERT_EQ(t.load(bytes(in), "doc"), 0);
    HashResult r;
    ASSERT_EQ(t.MobSig_getHash(SignRequest{"", "0123456789abcdef", "", ""}, SignOptions{2, true}, r), 0);
    EXPECT_EQ(t.readBack(r.preparedPdf), 0);
    struct Case { const char* name; std::string from, to; const char* why = ""; };
    Case cases[] = {
        {"section moved", "\r\nstartxref\r\n", "\r\nstartxref\r\n1"},
        {"widget gone", "/Annots [6 0 R]", "/Annots [      ]"},
        {"page entry damaged", "\r\n3 5\r\n", "\r\n3 5\r\n9"},
        // Offsets unchanged; only a repair reader's model reads the copy otherwise.
        {"a definition the line scan finds in the update", "(0123456789abcdef)", "(\n2 0 obj <<>>   )",
         "line by line takes another definition of object 2"},
        {"a second value in the rewritten page", "200 200]>>\r\nendobj", "200 200]>>7\nendobj",
         "the value of object 3 is not followed by endobj"},
    };
    for (const Case& c : cases) {
        std::string f = str(r.preparedPdf);
        size_t at = f.rfind(c.from);
        ASSERT_NE(at, std::string::npos) << c.name;
        f.replace(at, c.from.size(), c.to);
        LogCapture log;
        EXPECT_EQ(t.readBack(bytes(f)), PDFREADBACK_ERROR) << c.name;
        EXPECT_NE(log.text().find("PdfTools: the prepared file does not read back"), std::string::npos) << c.name;
        EXPECT_NE(log.text().find(c.why), std::string::npos) << c.name << ": " << log.text();
    }
}

// A document certified with "no changes allowed" is refused; the other permissions sign.
TEST(SignatureUpdate, CertifiedDocuments) {
    auto certified = [](const std::string& params) {
        std::vector<Obj> objs = onePage("/Perms<</DocMDP 5 0 R>>");
        objs.push_back({5, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/adbe.pkcs7.detached/ByteRange[0 0 0 0]/Contents<00>"
                           "/Reference[<</Type/SigRef/TransformMethod/DocMDP" + params + ">>]>>"});
        objs.push_back({6, "<</Type/TransformParams/P 1/V/1.2>>"});
        return build(objs, Layout());
    };
    struct Case { const char* name; std::string pdf; int status; Where where; };
    const Case cases[] = {
        {"P 1", certified("/TransformParams<</Type/TransformParams/P 1/V/1.2>>"), PDFCERTIFIED_ERROR, at("/P 1/V", 3)},
        {"P 1 in a parameters object", certified("/TransformParams 6 0 R"), PDFCERTIFIED_ERROR, lastAt("/P 1/V", 3)},
        {"P 2", certified("/TransformParams<</Type/TransformParams/P 2/V/1.2>>"), 0, nullptr},
        {"P 3", certified("/TransformParams<</Type/TransformParams/P 3/V/1.2>>"), 0, nullptr},
        {"no /P (2)", certified("/TransformParams<</Type/TransformParams/V/1.2>>"), 0, nullptr},
    };
    for (const Case& c : cases) {
        Prepared p = prepare(c.pdf);
        EXPECT_EQ(p.status, c.status) << c.name << ": " << p.failure.what;
        if (c.status == 0) continue;
        EXPECT_TRUE(p.r.preparedPdf.empty()) << c.name;
        EXPECT_EQ(p.failure.code, c.status) << c.name;
        EXPECT_EQ(p.failure.offset, c.where(c.pdf)) << c.name << ": " << p.failure.what;
    }
    // A document timestamp is added to any document.
    pdfTools t;
    ASSERT_EQ(t.load(bytes(cases[0].pdf), "certified"), 0);
    HashResult r;
    EXPECT_EQ(t.getTimestampHash(4000, r), 0);
}

TEST(SignatureUpdate, DigestCoversAllButTheGap) {
    std::string in = build(onePage(), Layout());
    Prepared p = prepare(in);
    ASSERT_EQ(p.status, 0);
    std::string f = str(p.r.preparedPdf);
    size_t c = static_cast<size_t>(p.r.contentsOffset);
    std::string gapChanged = f;
    gapChanged[c + 100] = 'A';
    EXPECT_EQ(rangeDigest(gapChanged, c), p.r.digest);
    for (size_t at : {size_t(0), c - 1, c + kSigGapSize, f.size() - 1}) {
        std::string changed = f;
        changed[at] ^= 1;
        EXPECT_NE(rangeDigest(changed, c), p.r.digest) << at;
    }
}

TEST(SignatureEmbedding, WritesAfterTheOpeningBracket) {
    std::string in = build(onePage(), Layout());
    Prepared p = prepare(in);
    ASSERT_EQ(p.status, 0);
    const int64_t c = p.r.contentsOffset;
    std::string hex;
    for (int i = 0; i < 3000; ++i) hex += "A5";

    std::vector<unsigned char> out;
    ASSERT_EQ(placeSignature(p.r.preparedPdf, c, hex, out), 0);
    std::string f = str(out), before = str(p.r.preparedPdf);
    EXPECT_EQ(f.substr(0, c + 1), before.substr(0, c + 1));
    EXPECT_EQ(f.substr(c + 1, 6000), hex);
    EXPECT_EQ(f.substr(c + 6001, 9360), std::string(9360, '0'));
    EXPECT_EQ(f.substr(c + kSigGapSize - 1), before.substr(c + kSigGapSize - 1));

    struct Case { const char* name; int64_t offset; std::string hex; int status; };
    Case cases[] = {
        {"one digit too many", c, std::string(kSigGapDigits + 1, '1'), PDFSPACE_ERROR},
        {"not hexadecimal", c, "3082ZZ", PDFFORMAT_ERROR},
        {"no gap there", c + 1, "3082", PDFFORMAT_ERROR},
        {"past the end", static_cast<int64_t>(before.size()), "3082", PDFFORMAT_ERROR},
        {"negative", -1, "3082", PDFFORMAT_ERROR},
    };
    for (const Case& k : cases) {
        std::vector<unsigned char> o;
        EXPECT_EQ(placeSignature(p.r.preparedPdf, k.offset, k.hex, o), k.status) << k.name;
        EXPECT_TRUE(o.empty()) << k.name;
    }
    std::vector<unsigned char> full = p.r.preparedPdf;
    EXPECT_EQ(placeSignature(full, c, std::string(kSigGapDigits, 'F')), 0);
    EXPECT_EQ(full[static_cast<size_t>(c) + kSigGapSize - 1], '>');
}

// The engine's thread works in "C" while an engine object lives; the process's locale
// (the window's, and any other thread's) stays as it is.
TEST(PdfToolsLocale, ThreadInTheCLocaleWhileAlive) {
    if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "locale C.UTF-8 not available";
    {
        pdfTools t;
        EXPECT_STREQ(nl_langinfo(CODESET), "ANSI_X3.4-1968");
        std::string other;
        std::thread([&] { other = nl_langinfo(CODESET); }).join();
        EXPECT_EQ(other, "UTF-8");
        EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");
    }
    EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    std::setlocale(LC_ALL, "C");
}
