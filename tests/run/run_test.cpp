// The signing run's core with the demo card: targets, questions, results and clean-up.

#include "common/DemoToken.h"
#include "common/SignedPdf.h"
#include "common/TsaServer.h"
#include "pdf/PdfBuilder.h"
#include "pdf/PdfStatus.h"
#include "cms/SignerCheck.h"
#include "cms/Timestamp.h"
#include "frontend/SigningContext.h"
#include "run/SigningRun.h"
#include "token/Digest.h"
#include "token/PKCS11.h"
#include "token/X509Holder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace Tarvik;
using namespace testutil;
namespace fs = std::filesystem;

namespace {

struct RecordingHost : run::RunHost {
    bool answer = true;
    size_t stopAfter = 0;  // documents done before the host asks to stop; 0 = never
    size_t started = 0, settingsAsked = 0;
    std::vector<size_t> done;
    std::vector<std::string> questions, warnings, cardErrors, activities, timestampFailures;
    void runStarts(size_t total) override { started = total; }
    void documentSettings(run::RunSettings&) override { ++settingsAsked; }
    void documentDone(size_t index, size_t, const std::string&, int32_t) override { done.push_back(index); }
    bool stopRequested() override { return stopAfter != 0 && done.size() >= stopAfter; }
    bool askOverwrite(const std::string& q) override {
        questions.push_back(q);
        return answer;
    }
    void showWarning(const std::string& t) override { warnings.push_back(t); }
    void showCardError(const std::string& t) override { cardErrors.push_back(t); }
    void activity(const std::string& t) override { activities.push_back(t); }
    void timestampFailed(const std::string& source, const std::string& why) override {
        timestampFailures.push_back(source + ": " + why);
    }
};

class SigningRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { card = new DemoToken(); }
    static void TearDownTestSuite() {
        delete card;
        card = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(card->ok()) << card->log(); }

    std::string pdf(const std::string& name) {
        const std::string p = dir / name;
        spit(p, pdftest::build(pdftest::onePage(), pdftest::Layout{}));
        return p;
    }
    run::RunDocument doc(const std::string& source, const std::string& targetDir, const std::string& targetName) {
        return {source, "Pr\xC3\xBC" "fung", "Wien", targetDir, targetName};
    }
    run::SigningRun makeRun(RecordingHost& host, int sessions = 1, int readers = 0) {
        run::RunSettings s;
        s.caFile = card->casPath();
        s.sessions = sessions;
        s.readers = readers;
        return run::SigningRun(host, s);
    }
    std::vector<run::RunDocument> numbered(size_t n, const std::string& out) {
        std::vector<run::RunDocument> docs;
        for (size_t i = 0; i < n; ++i) {
            const std::string name = std::to_string(i) + ".pdf";
            docs.push_back(doc(pdf(name), out, run::TargetNameFor(name)));
        }
        return docs;
    }

    static DemoToken* card;
    TempDir dir;
};

DemoToken* SigningRunTest::card = nullptr;

} // namespace

TEST(TargetNames, SignedBeforeTheLastExtension) {
    struct Case { const char* in; const char* out; } cases[] = {
        {"Vertrag.pdf", "Vertrag_signed.pdf"},
        {"Bericht.final.pdf", "Bericht.final_signed.pdf"},
        {"SCAN.PDF", "SCAN_signed.PDF"},
        {"noext", "noext_signed"},
    };
    for (const auto& c : cases) EXPECT_EQ(run::TargetNameFor(c.in), c.out);
    EXPECT_TRUE(run::HasPdfExtension("/x/SCAN.PDF"));
    EXPECT_FALSE(run::HasPdfExtension("/x.pdf/notes.txt"));
    EXPECT_FALSE(run::HasPdfExtension("pdf.doc"));
}

TEST(Summary, Texts) {
    EXPECT_EQ(run::SignSummary(3, 0), "");
    EXPECT_EQ(run::SignSummary(1, 1), "Das Dokument konnte leider nicht signiert werden.");
    EXPECT_EQ(run::SignSummary(3, 1), "Es konnten leider 1 von 3 Dokumenten nicht signiert werden.");
    EXPECT_EQ(run::SignSummary(4, 3, 3), "Es konnten leider 3 von 4 Dokumenten nicht signiert werden.\n"
                                         "Der Lauf wurde abgebrochen: 3 Dokumente wurden nicht bearbeitet.");
    EXPECT_EQ(run::SignSummary(2, 1, 1), "Es konnten leider 1 von 2 Dokumenten nicht signiert werden.\n"
                                         "Der Lauf wurde abgebrochen: 1 Dokument wurde nicht bearbeitet.");
}

// Three documents, the second damaged: first and third signed, the second's target gone.
TEST_F(SigningRunTest, DamagedDocumentFailsAlone) {
    RecordingHost host;
    const std::string out = dir / "out";
    spit(dir / "bad.pdf", "%PDF-1.4\nnot really\n");
    std::vector<run::RunDocument> docs = {doc(pdf("a.pdf"), out, "a_signed.pdf"),
                                          doc(dir / "bad.pdf", out, "bad_signed.pdf"),
                                          doc(pdf("c.pdf"), out, "c_signed.pdf")};
    run::SigningRun r = makeRun(host);
    ASSERT_TRUE(r.signAll(docs, "Erika Mustermann"));
    ASSERT_EQ(r.results().size(), 3u);
    EXPECT_EQ(r.results()[0], 0);
    EXPECT_LT(r.results()[1], 0);
    EXPECT_EQ(r.results()[2], 0);
    EXPECT_EQ(r.failures(), 1);
    EXPECT_TRUE(fs::exists(out + "/a_signed.pdf"));
    EXPECT_FALSE(fs::exists(out + "/bad_signed.pdf"));
    EXPECT_TRUE(fs::exists(out + "/c_signed.pdf"));
    EXPECT_TRUE(host.questions.empty());
    ASSERT_EQ(host.activities.size(), 3u);
    EXPECT_EQ(host.activities[1], "Doc[1]=" + dir / "bad.pdf");
}

// One document alone goes the batch's way: a signed copy that validates, or its own result
// code with nothing written (an older copy kept when replacing it is declined).
TEST_F(SigningRunTest, SingleDocument) {
    spit(dir / "bad.pdf", "%PDF-1.4\nnot really\n");
    spit(dir / "kept_signed.pdf", "old");
    struct Case { const char* name; std::string source, target; bool replace; int32_t result; };
    const Case cases[] = {
        {"signed", pdf("a.pdf"), dir / "out/a_signed.pdf", true, 0},
        {"vanished", dir / "gone.pdf", dir / "gone_signed.pdf", true, run::kSourceUnreadable},
        {"damaged", dir / "bad.pdf", dir / "bad_signed.pdf", true, qseal::PDFFORMAT_ERROR},
        {"replacing declined", pdf("kept.pdf"), dir / "kept_signed.pdf", false, run::kNotReached},
    };
    Validators validators(card->certPath("root"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        host.answer = c.replace;
        run::SigningRun r = makeRun(host);
        EXPECT_EQ(r.SignSinglePDF(c.source, "Wien", "Pr\xC3\xBC" "fung", c.target, "Erika Mustermann"), c.result);
        if (c.result == 0) {
            EXPECT_EQ(host.done, std::vector<size_t>{0});
            EXPECT_EQ(validators.cms(c.target, card->casPath()), "");
            EXPECT_EQ(validators.qpdf(c.target), "");
        } else if (c.replace) {
            EXPECT_FALSE(fs::exists(c.target));
        } else {
            EXPECT_EQ(slurp(c.target), "old");
        }
    }
}

// Two documents that would write one signed copy stop the run before anything is
// signed, with both named; however the folder is spelled.
TEST_F(SigningRunTest, CollidingTargetsStopTheRun) {
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    const std::string a = dir / "a/x.pdf", b = dir / "b/x.pdf";
    spit(a, slurp(pdf("x.pdf")));
    spit(b, slurp(a));
    struct Case { const char* name; std::string folderA, folderB; };
    const Case cases[] = {
        {"same folder", dir / "out", dir / "out"},
        {"spelled differently", dir / "out", dir / "a/../out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        run::SigningRun r = makeRun(host);
        EXPECT_FALSE(r.signAll({doc(a, c.folderA, "x_signed.pdf"), doc(b, c.folderB, "x_signed.pdf")}, "Erika Mustermann"));
        ASSERT_EQ(host.warnings.size(), 1u);
        EXPECT_NE(host.warnings[0].find("dieselbe signierte Datei"), std::string::npos) << host.warnings[0];
        EXPECT_NE(host.warnings[0].find(a), std::string::npos);
        EXPECT_NE(host.warnings[0].find(b), std::string::npos);
        EXPECT_TRUE(r.results().empty());
        EXPECT_FALSE(fs::exists(dir / "out/x_signed.pdf"));
    }
}

// Replacing older copies: each is replaced only by a complete new copy; where the new
// one fails, the older copy stays.
TEST_F(SigningRunTest, FailedDocumentKeepsItsOlderCopy) {
    RecordingHost host;
    spit(dir / "bad.pdf", "garbage");
    spit(dir / "bad_signed.pdf", "last month's copy");
    spit(dir / "a_signed.pdf", "last month's copy");
    run::SigningRun r = makeRun(host);
    ASSERT_TRUE(r.signAll({doc(pdf("a.pdf"), dir.path(), "a_signed.pdf"), doc(dir / "bad.pdf", dir.path(), "bad_signed.pdf")},
                          "Erika Mustermann"));
    EXPECT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(r.failures(), 1);
    EXPECT_EQ(slurp(dir / "bad_signed.pdf"), "last month's copy");
    EXPECT_NE(slurp(dir / "a_signed.pdf"), "last month's copy");
}

TEST_F(SigningRunTest, ExistingTargetsAsked) {
    const std::string src = pdf("a.pdf");
    spit(dir / "a_signed.pdf", "old");
    {
        RecordingHost no;
        no.answer = false;
        run::SigningRun r = makeRun(no);
        EXPECT_FALSE(r.signAll({doc(src, dir.path(), "a_signed.pdf")}, "Erika Mustermann"));
        ASSERT_EQ(no.questions.size(), 1u);
        EXPECT_EQ(no.questions[0], "Folgende Dateie(n) existieren bereits:\n" + dir / "a_signed.pdf" +
                                       "\n\nSollen alle \xC3\xBC" "berschrieben werden ?");
        EXPECT_EQ(slurp(dir / "a_signed.pdf"), "old");
        EXPECT_TRUE(r.results().empty());
    }
    RecordingHost yes;
    run::SigningRun r = makeRun(yes);
    ASSERT_TRUE(r.signAll({doc(src, dir.path(), "a_signed.pdf"), doc(src, dir.path(), "new.pdf")}, "Erika Mustermann"));
    EXPECT_EQ(r.failures(), 0);
    EXPECT_NE(slurp(dir / "a_signed.pdf"), "old");
}

TEST_F(SigningRunTest, TargetFolderThatCannotBeMade) {
    RecordingHost host;
    const std::string target = dir / "missing/deeper";  // only the last level is made
    run::SigningRun r = makeRun(host);
    EXPECT_FALSE(r.signAll({doc(pdf("a.pdf"), target, "a_signed.pdf")}, "Erika Mustermann"));
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_EQ(host.warnings[0], "Verzeichnis " + target + " konnte nicht erstellt werden");
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // One level is made.
    RecordingHost ok;
    run::SigningRun r2 = makeRun(ok);
    EXPECT_TRUE(r2.signAll({doc(pdf("b.pdf"), dir / "new", "b_signed.pdf")}, "Erika Mustermann"));
    EXPECT_TRUE(fs::exists(dir / "new/b_signed.pdf"));
}

// A signed copy that cannot be written is a failure, never reported as signed.
TEST_F(SigningRunTest, UnwritableTargetIsAFailure) {
    RecordingHost host;
    fs::create_directories(dir / "blocked_signed.pdf/inside");  // a folder stands under the target name
    run::SigningRun r = makeRun(host);
    ASSERT_TRUE(r.signAll({doc(pdf("blocked.pdf"), dir.path(), "blocked_signed.pdf")}, "Erika Mustermann"));
    ASSERT_EQ(r.results().size(), 1u);
    EXPECT_EQ(r.results()[0], run::kWriteFailed);
    EXPECT_EQ(r.failures(), 1);
    EXPECT_TRUE(fs::is_directory(dir / "blocked_signed.pdf/inside"));
    for (auto& e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST_F(SigningRunTest, NonPdfStopsTheRunSilently) {
    RecordingHost host;
    spit(dir / "notes.txt", "x");
    run::SigningRun r = makeRun(host);
    EXPECT_FALSE(r.signAll({doc(pdf("a.pdf"), dir.path(), "a_signed.pdf"), doc(dir / "notes.txt", dir.path(), "n")},
                           "Erika Mustermann"));
    EXPECT_TRUE(host.warnings.empty());
    EXPECT_FALSE(fs::exists(dir / "a_signed.pdf"));
}

TEST_F(SigningRunTest, CardFailureIsReportedPerDocument) {
    RecordingHost host;
    run::RunSettings s;
    s.caFile = card->casPath();
    s.slot = 5;  // no such card
    run::SigningRun r(host, s);
    ASSERT_TRUE(r.signAll({doc(pdf("a.pdf"), dir.path(), "a_signed.pdf"), doc(pdf("b.pdf"), dir.path(), "b_signed.pdf")},
                          "Erika Mustermann"));
    EXPECT_EQ(r.results(), (std::vector<int32_t>{run::kCardFailed, run::kCardFailed}));
    ASSERT_EQ(host.cardErrors.size(), 2u);
    EXPECT_EQ(host.cardErrors[0], "Die Signatur war nicht erfolgreich!\nFehler im Kartenzugriff.");
    EXPECT_FALSE(fs::exists(dir / "a_signed.pdf"));
}

// Stopped once two documents are done: what the card had already taken up is finished
// and reported, nothing after it is signed or written, and the rest counts as failed
// without a deletion attempt. With two card sessions as with one, with one reader or
// several; without a stop every document is signed and reported, in document order either way.
TEST_F(SigningRunTest, StopFinishesWhatTheCardHasTakenUp) {
    struct Case { int sessions, readers; size_t stopAfter; };
    for (const Case c : {Case{1, 1, 2}, Case{1, 3, 2}, Case{2, 2, 2}, Case{2, 2, 0}, Case{1, 3, 0}}) {
        const std::string name = std::to_string(c.sessions) + "-" + std::to_string(c.readers) + "-" +
                                 std::to_string(c.stopAfter);
        SCOPED_TRACE("sessions-readers-stop after " + name);
        RecordingHost host;
        host.stopAfter = c.stopAfter;
        const size_t n = 20;
        const std::string out = dir / ("out" + name);
        run::SigningRun r = makeRun(host, c.sessions, c.readers);
        ASSERT_TRUE(r.signAll(numbered(n, out), "Erika Mustermann"));
        size_t signedCount = 0;
        while (signedCount < n && r.results()[signedCount] == 0) ++signedCount;
        if (c.stopAfter == 0) {
            EXPECT_EQ(signedCount, n);
        } else {
            EXPECT_GE(signedCount, c.stopAfter);
            EXPECT_LT(signedCount, n) << "the stop was not heeded";
        }
        std::vector<size_t> expectDone;
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            if (i < signedCount) {
                expectDone.push_back(i);
                EXPECT_TRUE(fs::exists(out + "/" + std::to_string(i) + "_signed.pdf"));
            } else {
                EXPECT_EQ(r.results()[i], run::kNotReached);
                EXPECT_FALSE(fs::exists(out + "/" + std::to_string(i) + "_signed.pdf"));
            }
        }
        EXPECT_EQ(host.done, expectDone);
        EXPECT_EQ(r.failures(), static_cast<int>(n - signedCount));
        EXPECT_EQ(r.notReached(), static_cast<int>(n - signedCount));
        if (c.stopAfter != 0) {
            EXPECT_NE(run::SignSummary(n, r.failures(), r.notReached()).find("Der Lauf wurde abgebrochen"),
                      std::string::npos);
        }
    }
}

// A run's card context with two sessions: both open on the holder's one login, and
// threads sign at once, each container valid over its own document's bytes.
TEST_F(SigningRunTest, ContextSignsInTwoSessionsAtOnce) {
    const std::string conf = slurp(card->configPath());
    const std::string trace = dir / "trace";
    card->setConfigValue("trace", trace);
    const size_t n = 24;
    std::vector<std::vector<unsigned char>> documents(n);
    std::vector<qseal::cms::Signature> signatures(n);
    for (size_t i = 0; i < n; ++i) documents[i].assign(100 + i, static_cast<unsigned char>(i));
    size_t sessions = 0;
    for (bool qualified : {false, true}) {
        SCOPED_TRACE(qualified ? "EC" : "RSA");
        {
            qseal::cms::SigningContext ctx(0, qualified, 2);
            ctx.loadTrustStore(card->casPath());
            ASSERT_TRUE(ctx.open());
            sessions = ctx.sessionCount();
            std::vector<std::thread> threads;
            for (size_t t = 0; t < 3; ++t) {  // one more thread than sessions: it waits for a free one
                threads.emplace_back([&, t] {
                    for (size_t i = t; i < n; i += 3) {
                        std::vector<unsigned char> digest;
                        if (computeDigest(documents[i], digest, HashSHA256, false)) signatures[i] = ctx.sign(digest);
                    }
                });
            }
            for (std::thread& t : threads) t.join();
        }
        EXPECT_EQ(sessions, 2u);
        std::string why;
        X509_STORE* store = qseal::cms::loadCaStore({card->casPath()}, why);
        ASSERT_NE(store, nullptr) << why;
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            const qseal::cms::ContainerCheck check = qseal::cms::checkContainer(
                signatures[i].getBytes(), {{documents[i].data(), documents[i].size()}}, store, true);
            EXPECT_TRUE(check.signatureValue && check.messageDigest && check.chain)
                << ::testing::PrintToString(check.problems);
        }
        X509_STORE_free(store);
    }
    spit(card->configPath(), conf);
    const std::string text = slurp(trace);
    size_t logins = 0;
    for (size_t p = 0; (p = text.find("adapter-login:user\n", p)) != std::string::npos; ++p) ++logins;
    EXPECT_EQ(logins, 2u) << "one login per card context: " << text;
}

// A card that fails under several sessions fails cleanly: what it signed before is
// written, every later document fails alone, a dropped session is replaced, and every
// document is reported in order.
TEST_F(SigningRunTest, CardFaultsUnderSeveralSessions) {
    struct Case { const char* fault; int sessions; size_t signedCount; };
    const Case cases[] = {
        {"removed 2", 1, 2},
        {"removed 2", 2, 2},
        {"removed 0", 2, 0},
        {"sign-refused 2", 2, 2},
        // Only the signature that met the dropped session fails; the card is found anew.
        {"session-closed 2", 2, 5},
    };
    const std::string conf = slurp(card->configPath());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + ", sessions " + std::to_string(c.sessions));
        card->addConfigLine(std::string("fault = ") + c.fault);
        RecordingHost host;
        const size_t n = 6;
        const std::string out = dir / ("fault-" + std::to_string(&c - cases));
        run::SigningRun r = makeRun(host, c.sessions);
        const bool ran = r.signAll(numbered(n, out), "Erika Mustermann");
        spit(card->configPath(), conf);
        ASSERT_TRUE(ran);
        size_t signedCount = 0;
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            const bool written = fs::exists(out + "/" + std::to_string(i) + "_signed.pdf");
            if (r.results()[i] == 0) {
                ++signedCount;
                EXPECT_TRUE(written);
            } else {
                EXPECT_EQ(r.results()[i], run::kCardFailed);
                EXPECT_FALSE(written);
            }
        }
        EXPECT_EQ(signedCount, c.signedCount);
        std::vector<size_t> all(n);
        for (size_t i = 0; i < n; ++i) all[i] = i;
        EXPECT_EQ(host.done, all);
        EXPECT_EQ(host.cardErrors.size(), n - c.signedCount);
    }
}

// Each run is its own consent: its login ends with it, so the next run asks for the PIN
// again, although the module stays loaded between runs (as the window keeps it for its
// card list); so does a run with the other key, and a card with a pinpad.
TEST_F(SigningRunTest, EveryRunAsksForThePin) {
    const std::string conf = slurp(card->configPath());
    for (bool pinpad : {false, true}) {
        SCOPED_TRACE(pinpad ? "pinpad" : "PIN file");
        const std::string trace = dir / (pinpad ? "trace-pad" : "trace-file");
        card->setConfigValue("trace", trace);
        if (pinpad) card->addConfigLine("fault = pinpad");
        acPKCS11 window;
        ASSERT_TRUE(window.holdsModule());
        for (bool qualified : {true, true, false}) {
            RecordingHost host;
            run::RunSettings s;
            s.caFile = card->casPath();
            s.qualified = qualified;
            run::SigningRun r(host, s);
            const std::string out = dir / ("consent-" + std::to_string(host.done.size() + slurp(trace).size()));
            ASSERT_TRUE(r.signAll(numbered(2, out), "Erika Mustermann"));
            EXPECT_EQ(r.results(), (std::vector<int32_t>{0, 0}));
        }
        window.destroy();
        spit(card->configPath(), conf);
        const std::string text = slurp(trace);
        const std::string login = pinpad ? "adapter-login:user-pinpad\n" : "adapter-login:user\n";
        size_t logins = 0;
        for (size_t p = 0; (p = text.find(login, p)) != std::string::npos; ++p) ++logins;
        EXPECT_EQ(logins, 3u) << text;
        EXPECT_NE(text.find("C_Logout"), std::string::npos) << text;
    }
}

// Another person's card put into the reader during a run signs nothing: the run stops
// before the next document and says why, what was signed before stays valid and carries
// the first card's certificate. The same card put back lets the run go on.
TEST_F(SigningRunTest, ChangedCardStopsTheRun) {
    X509Holder demo;
    demo.loadText(slurp(card->certPath("sig")));
    const std::vector<unsigned char> demoDer = demo.derBytes();
    const std::string conf = slurp(card->configPath());
    auto sh = [](const std::string& cmd) { return runProcess({"sh", "-c", cmd}); };
    bool otherMade = false;
    // The other card: a token of its own in the same reader, its key and certificate
    // under the labels of the qualified pair. Made after the first case, gone at the end.
    auto makeOtherCard = [&] {
        const std::string other = dir / "other";
        fs::create_directories(other);
        const std::string pinText = slurp(card->pinFile());
        const std::string pin = pinText.substr(0, pinText.find('\n'));
        std::string softhsm;
        for (const char* m : {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"})
            if (fs::exists(m)) softhsm = m;
        otherMade = true;
        return sh("cd '" + other + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                  "-keyout key.pem -out cert.pem -days 30 -subj '/CN=Max Muster' "
                  "-addext keyUsage=critical,digitalSignature,nonRepudiation -addext basicConstraints=CA:FALSE && "
                  "openssl pkcs8 -topk8 -nocrypt -in key.pem -out key8.pem && "
                  "openssl x509 -in cert.pem -outform DER -out cert.der && "
                  "softhsm2-util --init-token --free --label 'Andere Karte' --pin " + pin + " --so-pin 87654321 && "
                  "softhsm2-util --import key8.pem --token 'Andere Karte' --label SK.CH.SIG --id 51 --pin " + pin +
                  " && pkcs11-tool --module " + softhsm + " --token-label 'Andere Karte' --login --pin " + pin +
                  " --write-object cert.der --type cert --label C.CH.SIG --id 51 2>&1");
    };
    struct Drop {
        std::function<void()> f;
        ~Drop() { f(); }
    } dropOther{[&] {
        if (otherMade) sh("softhsm2-util --delete-token --token 'Andere Karte' >/dev/null 2>&1");
    }};
    struct Case { const char* fault; int sessions; };
    for (const Case& c : {Case{"swapped 2", 1}, Case{"swapped 2 Andere Karte", 1}, Case{"swapped 2 Andere Karte", 2}}) {
        SCOPED_TRACE(std::string(c.fault) + ", sessions " + std::to_string(c.sessions));
        const bool changed = std::string(c.fault).find("Andere") != std::string::npos;
        if (changed && !otherMade) {
            const ProcessResult made = makeOtherCard();
            ASSERT_EQ(made.status, 0) << made.output;
        }
        card->addConfigLine(std::string("fault = ") + c.fault);
        RecordingHost host;
        const size_t n = 6;
        const std::string out = dir / ("swap-" + std::to_string(c.sessions) + (changed ? "o" : "s"));
        run::SigningRun r = makeRun(host, c.sessions);
        const bool ran = r.signAll(numbered(n, out), "Erika Mustermann");
        spit(card->configPath(), conf);
        ASSERT_TRUE(ran);
        const std::vector<int32_t>& res = r.results();
        // The third signature meets the pulled card; with two sessions it may be another document's,
        // and the signature under way in the other session fails with it.
        const long cardFailures = std::count(res.begin(), res.end(), run::kCardFailed);
        EXPECT_GE(cardFailures, 1) << ::testing::PrintToString(res);
        EXPECT_LE(cardFailures, c.sessions) << ::testing::PrintToString(res);
        const size_t failed = static_cast<size_t>(std::find(res.begin(), res.end(), run::kCardFailed) - res.begin());
        if (c.sessions == 1) {
            EXPECT_EQ(failed, 2u);
        }
        for (size_t i = 0; i < failed; ++i) EXPECT_EQ(res[i], 0) << i;
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            const std::string copy = out + "/" + std::to_string(i) + "_signed.pdf";
            if (res[i] != 0) {
                EXPECT_FALSE(fs::exists(copy));
                if (i > failed && res[i] != run::kCardFailed) {
                    EXPECT_EQ(res[i], run::kNotReached);
                }
                continue;
            }
            ASSERT_TRUE(fs::exists(copy));
            const std::string signedCopy = slurp(copy);
            const std::vector<unsigned char> der = gapDer(signedCopy, lastByteRange(signedCopy));
            EXPECT_NE(std::search(der.begin(), der.end(), demoDer.begin(), demoDer.end()), der.end())
                << "signed with another certificate";
        }
        if (changed) {
            EXPECT_EQ(res.back(), run::kNotReached);
            ASSERT_EQ(host.warnings.size(), 1u);
            EXPECT_EQ(host.warnings[0], "Die Karte wurde w\xC3\xA4hrend des Signierens gewechselt; es wurde nichts mehr "
                                        "signiert.");
        } else {
            EXPECT_EQ(std::count(res.begin(), res.end(), 0), static_cast<long>(n - 1));
            EXPECT_TRUE(host.warnings.empty());
        }
    }
}

// A refused login ends the run after one try of the PIN, with two sessions as with one:
// the document that met it says so, the others are not reached, nothing is written.
TEST_F(SigningRunTest, RefusedLoginCostsOneTry) {
    const std::string conf = slurp(card->configPath());
    const std::string wrongPin = dir / "wrong-pin";
    spit(wrongPin, "000000\n");
    chmod(wrongPin.c_str(), 0600);
    for (int sessions : {1, 2}) {
        SCOPED_TRACE("sessions " + std::to_string(sessions));
        const std::string trace = dir / ("trace" + std::to_string(sessions));
        card->setConfigValue("pin-file", wrongPin);
        card->setConfigValue("trace", trace);
        RecordingHost host;
        const size_t n = 6;
        const std::string out = dir / ("refused" + std::to_string(sessions));
        run::SigningRun r = makeRun(host, sessions);
        const bool ran = r.signAll(numbered(n, out), "Erika Mustermann");
        spit(card->configPath(), conf);
        ASSERT_TRUE(ran);
        EXPECT_EQ(std::count(r.results().begin(), r.results().end(), run::kLoginRefused), 1)
            << ::testing::PrintToString(r.results());
        EXPECT_EQ(r.notReached(), static_cast<int>(n - 1));
        ASSERT_EQ(host.warnings.size(), 1u);
        EXPECT_NE(host.warnings[0].find("Anmeldung abgelehnt"), std::string::npos) << host.warnings[0];
        EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << "a copy was written";
        const std::string text = slurp(trace);
        size_t tries = 0;
        for (size_t p = 0; (p = text.find("adapter-login:user\n", p)) != std::string::npos; ++p) ++tries;
        EXPECT_EQ(tries, 1u) << text;
    }
}

// A document removed, or replaced by a folder, after it was listed fails alone with
// its own status; so does one whose conversion gives no copy.
TEST_F(SigningRunTest, VanishedUnreadableAndUnconvertedDocumentsFailAlone) {
    RecordingHost host;
    const std::string out = dir / "out";
    std::vector<run::RunDocument> docs = {doc(pdf("a.pdf"), out, "a_signed.pdf"), doc(pdf("gone.pdf"), out, "g.pdf"),
                                          doc(pdf("folder.pdf"), out, "f.pdf"), doc(pdf("noconv.pdf"), out, "n.pdf"),
                                          doc(pdf("c.pdf"), out, "c_signed.pdf")};
    fs::remove(dir / "gone.pdf");
    fs::remove(dir / "folder.pdf");
    fs::create_directories(dir / "folder.pdf");
    run::RunSettings s;
    s.caFile = card->casPath();
    s.convert = true;
    std::vector<std::string> converted;
    std::mutex convertedLock;
    // Stands in for the conversion: a copy for every document but one. The preparers call it
    // from several threads at once.
    s.converter = [&](const std::string& source, int dpi) -> std::string {
        size_t number;
        {
            std::lock_guard<std::mutex> g(convertedLock);
            converted.push_back(source);
            number = converted.size();
        }
        EXPECT_EQ(dpi, 180);
        if (source.find("noconv") != std::string::npos) return "";
        const std::string copy = dir / ("copy" + std::to_string(number) + ".pdf");
        fs::copy_file(source, copy);
        return copy;
    };
    run::SigningRun r(host, s);
    ASSERT_TRUE(r.signAll(docs, "Erika Mustermann"));
    EXPECT_EQ(r.results(), (std::vector<int32_t>{0, run::kSourceUnreadable, run::kSourceUnreadable,
                                                 run::kConvertFailed, 0}));
    EXPECT_EQ(converted.size(), 3u) << "unreadable documents are not handed to the conversion";
    EXPECT_FALSE(fs::exists(dir / "copy1.pdf")) << "the converted copy is deleted after reading";
    EXPECT_TRUE(fs::exists(out + "/a_signed.pdf"));
    EXPECT_TRUE(fs::exists(out + "/c_signed.pdf"));
    for (const char* n : {"g.pdf", "f.pdf", "n.pdf"}) EXPECT_FALSE(fs::exists(out + "/" + n)) << n;
    EXPECT_EQ(r.failures(), 3);
    EXPECT_EQ(r.notReached(), 0);
}

// The run takes the timestamp service from its settings; the window only fills them in.
// The reservation for the token follows what the service actually sends.
TEST_F(SigningRunTest, TimestampsFromTheSettings) {
    TsaServer tsa;
    ASSERT_TRUE(tsa.ok()) << tsa.log();
    RecordingHost host;
    run::RunSettings plain;
    plain.caFile = card->casPath();
    EXPECT_EQ(run::SigningRun(host, plain).timestampReservation(), 0u);

    for (const char* mode : {"good", "bad-status"}) {
        SCOPED_TRACE(mode);
        RecordingHost h;
        run::RunSettings s = plain;
        s.tsaUrl = tsa.url(mode);
        s.tsaCaFile = tsa.caPath();
        run::SigningRun runner(h, s);
        const size_t before = runner.timestampReservation();
        EXPECT_GT(before, 0u);
        const std::string out = dir / (std::string(mode) + "-out");
        ASSERT_TRUE(runner.signAll({doc(pdf(std::string(mode) + ".pdf"), out, "t.pdf")}, "Erika Mustermann"));
        if (std::string(mode) == "good") {
            EXPECT_EQ(runner.results(), std::vector<int32_t>{0});
            EXPECT_TRUE(h.timestampFailures.empty());
            EXPECT_NE(runner.timestampReservation(), before);
            EXPECT_GT(runner.timestampReservation(), 1024u);
        } else {
            EXPECT_EQ(runner.results(), std::vector<int32_t>{run::kTimestampFailed});
            ASSERT_EQ(h.timestampFailures.size(), 1u);
            EXPECT_NE(h.timestampFailures[0].find("Anfrage abgelehnt (Status 2)"), std::string::npos);
            EXPECT_EQ(runner.timestampReservation(), before);
            EXPECT_FALSE(fs::exists(out + "/t.pdf"));
        }
    }
}
