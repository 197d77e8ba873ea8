// The document reader as the run uses it: a real, confined process, here the test
// build of it, which can be asked to try what a crafted document might make it do.
#include "pdf/PdfBuilder.h"
#include "pdf/PdfStatus.h"
#include "run/Reader.h"
#include "run/Verify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace Tarvik::run;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

ReaderLimits probeLimits() {
    ReaderLimits l;
    l.program = QUILL_BIN_DIR "/quillmark-reader-probe";
    l.deadlineSeconds = 30;
    l.memoryBytes = size_t(256) << 20;
    return l;
}

DocumentReader::Outcome probe(DocumentReader& r, const std::string& what, reader::Answer& a, std::string& why,
                              const std::function<bool()>& stop = nullptr) {
    reader::Request q;
    q.op = reader::kProbe;
    q.probe = what;
    return r.ask(q, {}, a, stop, why);
}

std::string statusLine(pid_t pid, const std::string& key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

} // namespace

TEST(DocumentReader, RunsConfinedAndCannotOpenFiles) {
    DocumentReader r(probeLimits());
    reader::Answer a;
    std::string why;
    ASSERT_EQ(probe(r, "open", a, why), DocumentReader::Answered) << why;
    EXPECT_LT(a.status, 0) << "the reader opened a file: " << a.log;
    ASSERT_GT(r.pid(), 0);
    std::string seccomp = statusLine(r.pid(), "Seccomp");
    EXPECT_EQ(seccomp.substr(seccomp.find_first_not_of(" \t")), "2");
    std::string noNewPrivs = statusLine(r.pid(), "NoNewPrivs");
    EXPECT_EQ(noNewPrivs.substr(noNewPrivs.find_first_not_of(" \t")), "1");
    // The same reader serves the next document.
    const pid_t first = r.pid();
    ASSERT_EQ(probe(r, "open", a, why), DocumentReader::Answered) << why;
    EXPECT_EQ(r.pid(), first);
}

TEST(DocumentReader, FailingReaderFailsItsDocumentAloneAndIsReplaced) {
    struct Case { const char* what; double deadline; const char* why; };
    const Case cases[] = {
        {"crash", 30, "endete durch Signal"},
        {"stall", 0.5, "brauchte l\xC3\xA4nger als"},
        {"eat", 30, "ging der Speicher aus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (kSanitized && std::string(c.what) == "eat") continue;  // no address-space limit under a sanitizer
        ReaderLimits l = probeLimits();
        l.deadlineSeconds = c.deadline;
        DocumentReader r(l);
        reader::Answer a;
        std::string why;
        EXPECT_EQ(probe(r, c.what, a, why), DocumentReader::Failed);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(r.pid(), -1);
        // A fresh reader takes the next document.
        EXPECT_EQ(probe(r, "open", a, why), DocumentReader::Answered) << why;
    }
}

TEST(DocumentReader, StopEndsTheReaderAtOnce) {
    DocumentReader r(probeLimits());
    reader::Answer a;
    std::string why;
    int asked = 0;
    // The stop comes while the reader is busy with a document that would never end.
    EXPECT_EQ(probe(r, "stall", a, why, [&] { return ++asked > 5; }), DocumentReader::Stopped);
    EXPECT_EQ(r.pid(), -1);
}

// A verify report crosses back from the reader whole, and a damaged one is refused.
TEST(DocumentReader, VerifyReportCrossesWhole) {
    VerifyReport r;
    r.path = "x.pdf";
    SignatureReport s;
    s.field = "Sig (1)";
    s.inForm = false;
    s.subFilter = "ETSI.CAdES.detached";
    s.signer = "Erika";
    s.signingTime = "2026-12-15 10:00:00 UTC";
    s.signedEnd = 1234;
    s.bytesAfter = 56;
    s.onlyIncrementalUpdates = true;
    s.addedLater = {"signature \"B\""};
    s.modifications = {"page 1: /Contents", "catalog: /OpenAction"};
    s.signerInfos = 1;
    s.signatureValue = s.messageDigest = s.chain = s.certificateValid = s.hasTimestamp = s.timestampValid = true;
    s.signingCertificate = "match";
    s.certificatePurpose = "ok";
    s.chainNames = {"Erika", "CA"};
    s.checkedAt = "2026-12-15 10:00:01 UTC";
    s.timestampTime = "2026-12-15 10:00:02 UTC";
    s.timestampAuthority = "TSA";
    s.problems = {"one", "two"};
    r.signatures = {s, SignatureReport()};
    const std::string bytes = EncodeReport(r);
    VerifyReport back;
    ASSERT_TRUE(DecodeReport(bytes, back));
    back.path = r.path;
    EXPECT_EQ(ReportJson(back), ReportJson(r));
    EXPECT_EQ(ReportLines(back), ReportLines(r));
    VerifyReport cut;
    EXPECT_FALSE(DecodeReport(bytes.substr(0, bytes.size() - 3), cut));
    EXPECT_FALSE(DecodeReport(bytes + "x", cut));
}

// A refusal crosses back from the reader with its status, where the document holds the
// fault and why; an answer whose text is longer than allowed is refused.
TEST(DocumentReader, RefusalCrossesWithItsPlace) {
    pdftest::Layout twice;
    twice.trailer = "/Root 1 0 R";
    const std::string pdf = pdftest::build(pdftest::onePage(), twice);
    testutil::TempDir dir;
    testutil::spit(dir / "in.pdf", pdf);
    const int in = ::open((dir / "in.pdf").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((dir / "out.pdf").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    DocumentReader r(probeLimits());
    reader::Request q;
    q.op = reader::kPrepare;
    reader::Answer a;
    std::string why;
    EXPECT_EQ(r.ask(q, {in, out}, a, nullptr, why), DocumentReader::Answered) << why;
    ::close(in);
    ::close(out);
    EXPECT_EQ(a.status, Tarvik::qseal::PDFDUPKEY_ERROR) << a.log;
    EXPECT_EQ(a.offset, static_cast<int64_t>(pdf.rfind("/Root")));
    EXPECT_EQ(a.what, "a trailer names /Root twice");

    reader::Answer back;
    ASSERT_TRUE(reader::decode(reader::encode(a), back));
    EXPECT_EQ(back.status, a.status);
    EXPECT_EQ(back.offset, a.offset);
    EXPECT_EQ(back.what, a.what);
    a.what.assign(reader::kMaxFailureText, 'x');
    std::string bytes = reader::encode(a);
    ASSERT_TRUE(reader::decode(bytes, back));
    // One byte more, its length patched in: refused.
    bytes.push_back('x');
    const uint32_t longer = static_cast<uint32_t>(reader::kMaxFailureText + 1);
    std::memcpy(&bytes[bytes.size() - reader::kMaxFailureText - 1 - sizeof longer], &longer, sizeof longer);
    EXPECT_FALSE(reader::decode(bytes, back));
}
