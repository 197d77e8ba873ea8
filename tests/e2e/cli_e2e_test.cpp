// The headless signer end to end: demo card through the qsealp11 module, real
// PDFs of other producers, outputs checked by independent validators.

#include "common/SecureCopy.h"
#include "e2e/CliFixture.h"
#include "pdf/PdfBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>

#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testutil;
namespace fs = std::filesystem;

namespace {
using CliSigning = CliFixture;
} // namespace

// Every corpus document that must sign does, with either key, and validates everywhere;
// earlier signatures stay valid.
TEST_F(CliSigning, SignsTheCorpusQualifiedAndAdvanced) {
    if (!haveCorpus()) GTEST_SKIP() << "corpus not found at " << corpusDir() << ": corpus signing not tested";
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "advanced" : "qualified");
        const std::string in = home / (advanced ? "in-a" : "in-q"), out = home / (advanced ? "out-a" : "out-q");
        copyCorpus(corpusToSign(), in);
        std::vector<std::string> args = {"sign", "-t", out, "-r", "Rechnung gepr\xC3\xBC" "ft", "-l", "Graz", in};
        if (advanced) args.insert(args.begin() + 1, "--advanced");
        ProcessResult r = cli(args);
        ASSERT_EQ(r.status, 0) << r.output;
        for (const auto& n : corpusToSign()) {
            SCOPED_TRACE(n);
            const std::string input = slurp(in + "/" + n), output = slurp(out + "/" + signedName(n));
            ASSERT_GT(output.size(), input.size());
            EXPECT_EQ(output.compare(0, input.size(), input), 0) << "input bytes changed";
            const size_t earlier = n.rfind("signed_", 0) == 0 ? 1 : 0;
            EXPECT_EQ(validators->all(out + "/" + signedName(n), earlier + 1, card->casPath()), "");
        }
    }
}

// The signatures other producers made verify in the Java verifier, so its verdict on ours means something.
TEST(JavaVerifier, AcceptsOtherProducersSignatures) {
    const std::string dir = corpusDir();
    if (!fs::exists(dir + "/signed_once.pdf")) GTEST_SKIP() << "corpus not found at " << dir << ": not tested";
    for (const char* n : {"signed_once.pdf", "signed_podofo_objstm.pdf"}) EXPECT_EQ(Validators::java(dir + "/" + n), "") << n;
    EXPECT_NE(Validators::java(dir + "/gs_invoice.pdf"), "") << "a file without signature";
}

// A signed copy can be signed again; both signatures stay valid.
TEST_F(CliSigning, SignedCopySignsAgain) {
    fs::create_directories(home / "a");
    spit(home / "a/doc.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    ASSERT_EQ(cli({"sign", home / "a/doc.pdf"}).status, 0);
    ProcessResult r = cli({"sign", "--advanced", home / "a/doc_signed.pdf"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(validators->all(home / "a/doc_signed_signed.pdf", 2, card->casPath()), "");
}

// A copy reported as signed survives a crash: its folder is flushed after the rename and
// before its line is printed.
TEST_F(CliSigning, SignedCopiesAreOnDiskBeforeTheyAreReported) {
    if (!haveProgram("strace")) GTEST_SKIP() << "strace missing";
    fs::create_directories(home / "in");
    std::vector<std::string> sources;
    for (const char* n : {"a.pdf", "b.pdf", "c.pdf"}) {
        sources.push_back(home / ("in/" + std::string(n)));
        spit(sources.back(), pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    }
    std::vector<std::string> args = {"sign", "-t", home / "out"};
    args.insert(args.end(), sources.begin(), sources.end());
    EXPECT_EQ(flushedBeforeReported(args, home / "out", sources, ": signiert", home.path()), "");
}

// Output nobody reads any more (a closed pipe) does not end the run: every document is signed
// and no temporary copy is left.
TEST_F(CliSigning, ClosedOutputDoesNotEndTheRun) {
    fs::create_directories(home / "in");
    std::vector<std::string> args = {QUILL_CLI_EXE, "sign", "-t", home / "out"};
    for (int i = 0; i < 3; ++i) {
        args.push_back(home / ("in/" + std::to_string(i) + ".pdf"));
        spit(args.back(), pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(st)) << "ended by signal " << WTERMSIG(st);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home / "out")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0_signed.pdf", "1_signed.pdf", "2_signed.pdf"}));
}

// A damaged or encrypted document fails alone: the rest is signed, its target is gone.
TEST_F(CliSigning, BadDocumentFailsAlone) {
    const std::string in = home / "batch", out = home / "signed";
    fs::create_directories(in);
    spit(in + "/a.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    spit(in + "/b_damaged.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}).substr(0, 200));
    pdftest::Layout streamXref;
    streamXref.stream = true;
    spit(in + "/c.pdf", pdftest::build(pdftest::onePage(), streamXref));
    // Certified with "no changes allowed" (DocMDP /P 1): refused; with /P 2 it signs.
    auto certified = [](int p) {
        std::vector<pdftest::Obj> objs = pdftest::onePage("/Perms<</DocMDP 5 0 R>>");
        objs.push_back({5, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/adbe.pkcs7.detached/ByteRange[0 0 0 0]/Contents<00>"
                           "/Reference[<</Type/SigRef/TransformMethod/DocMDP/TransformParams<</Type/TransformParams/P " +
                               std::to_string(p) + "/V/1.2>>>>]>>"});
        return pdftest::build(objs, pdftest::Layout{});
    };
    spit(in + "/d_certified.pdf", certified(1));
    spit(in + "/e_certified.pdf", certified(2));
    if (haveCorpus()) copyCorpus({"enc_aes256.pdf", "damaged_truncated.pdf"}, in);

    ProcessResult r = cli({"sign", "-t", out, in});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("b_damaged.pdf: nicht signiert (Status -"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::exists(out + "/a_signed.pdf"));
    EXPECT_TRUE(fs::exists(out + "/c_signed.pdf"));
    EXPECT_FALSE(fs::exists(out + "/b_damaged_signed.pdf"));
    const size_t d = r.output.find("d_certified.pdf");
    ASSERT_NE(d, std::string::npos) << r.output;
    EXPECT_NE(r.output.substr(d, r.output.find('\n', d) - d).find("-41"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out + "/d_certified_signed.pdf"));
    EXPECT_TRUE(fs::exists(out + "/e_certified_signed.pdf"));
    EXPECT_EQ(validators->all(out + "/a_signed.pdf", 1, card->casPath()), "");
    EXPECT_EQ(validators->all(out + "/c_signed.pdf", 1, card->casPath()), "");
    if (haveCorpus()) {
        EXPECT_NE(r.output.find("enc_aes256.pdf: nicht signiert (Status -10: PDF ist verschl"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out + "/enc_aes256_signed.pdf"));
        EXPECT_FALSE(fs::exists(out + "/damaged_truncated_signed.pdf"));
    }
    EXPECT_NE(libraryLog().find("LibQsealPdf: pdf->load returned -"), std::string::npos);
    // Nothing half-written is left behind.
    for (auto& e : fs::directory_iterator(out)) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST_F(CliSigning, ExistingTargetsNeedOverwrite) {
    fs::create_directories(home / "d");
    spit(home / "d/x.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    spit(home / "d/x_signed.pdf", "old copy");
    ProcessResult r = cli({"sign", home / "d"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Folgende Dateie(n) existieren bereits:"), std::string::npos) << r.output;
    EXPECT_EQ(slurp(home / "d/x_signed.pdf"), "old copy");

    r = cli({"sign", "--overwrite", home / "d"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Folgende Dateie(n)"), std::string::npos) << "--overwrite asks nothing: " << r.output;
    EXPECT_EQ(validators->all(home / "d/x_signed.pdf", 1, card->casPath()), "");
}

TEST_F(CliSigning, Tokens) {
    ProcessResult r = cli({"tokens"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("0: Erika Mustermann (0x"), std::string::npos) << r.output;
}

TEST_F(CliSigning, CardThatRefusesToSign) {
    fs::create_directories(home / "e");
    spit(home / "e/y.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    const std::string conf = slurp(card->configPath());
    card->addConfigLine("fault = sign-refused");
    ProcessResult r = cli({"sign", home / "e/y.pdf"});
    spit(card->configPath(), conf);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("y.pdf: nicht signiert (Status -103: Fehler im Kartenzugriff)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Fehler im Kartenzugriff."), std::string::npos);
    EXPECT_FALSE(fs::exists(home / "e/y_signed.pdf"));
    EXPECT_NE(libraryLog().find("qsealPdf: Sign document returned with error: 0"), std::string::npos);
}

// The holder authenticates once per run, not once per document, with several card
// sessions too (they share the login); documents are reported in their order and each
// signed copy validates.
TEST_F(CliSigning, OneLoginForTheWholeRun) {
    const std::vector<std::string> names = {"1.pdf", "2.pdf", "3.pdf", "4.pdf", "5.pdf", "6.pdf", "7.pdf"};
    fs::create_directories(home / "f");
    for (const auto& n : names) spit(home / ("f/" + n), pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    const std::string conf = slurp(card->configPath());
    for (const char* sessions : {"1", "3"}) {
        SCOPED_TRACE(std::string("sessions ") + sessions);
        const std::string trace = home / (std::string("trace") + sessions + ".log"), out = home / (std::string("out") + sessions);
        card->addConfigLine("trace = " + trace);
        ProcessResult r = cli({"sign", "--advanced", "--sessions", sessions, "-t", out, home / "f"});
        spit(card->configPath(), conf);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string text = slurp(trace);
        size_t logins = 0, opened = 0;
        for (size_t p = 0; (p = text.find("adapter-login:user", p)) != std::string::npos; ++p) ++logins;
        for (size_t p = 0; (p = text.find("\nC_OpenSession\n", p)) != std::string::npos; ++p) ++opened;
        EXPECT_EQ(logins, 1u) << text;
        EXPECT_EQ(text.find("\nC_Login"), std::string::npos) << "the program itself never logs in";
        // The session the token list read the certificate in is the run's first.
        EXPECT_EQ(opened, std::stoul(sessions)) << text;
        size_t at = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string line = "[" + std::to_string(i + 1) + "/7] " + home / ("f/" + names[i]) + ": signiert";
            const size_t found = r.output.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << " in order in\n" << r.output;
            at = found + line.size();
            if (std::string(sessions) != "1") {
                EXPECT_EQ(validators->all(out + "/" + signedName(names[i]), 1, card->casPath()), "") << names[i];
            }
        }
    }
}

// --convert signs the secure copy: valid, same pages and sizes, nothing but images and our
// signature; a document the conversion refuses fails alone.
TEST_F(CliSigning, ConvertSignsSecureCopies) {
    const std::string in = home / "conv", out = home / "conv-out";
    fs::create_directories(in);
    spit(in + "/own.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    std::vector<std::string> good = {"own.pdf"};
    if (haveCorpus()) {
        copyCorpus({"gs_invoice.pdf", "form_fields.pdf", "enc_aes256.pdf"}, in);
        good.push_back("gs_invoice.pdf");
        good.push_back("form_fields.pdf");
    }
    ProcessResult r = cli({"sign", "--convert", "--dpi", "100", "-t", out, in});
    EXPECT_EQ(r.status, haveCorpus() ? 1 : 0) << r.output;
    for (const auto& n : good) {
        SCOPED_TRACE(n);
        const std::string s = out + "/" + signedName(n);
        EXPECT_EQ(validators->pdfsig(s, 1), "");
        EXPECT_EQ(validators->cms(s, card->casPath()), "");
        EXPECT_EQ(pageSizes(s), pageSizes(in + "/" + n));
        EXPECT_EQ(wordCount(s), 0u);
        EXPECT_EQ(secureCopyExtras(s), "");
    }
    if (haveCorpus()) {
        EXPECT_NE(r.output.find("enc_aes256.pdf: nicht signiert (Status -101: Umwandlung fehlgeschlagen)"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out + "/enc_aes256_signed.pdf"));
        EXPECT_NE(libraryLog().find("pdf2pdf returned 3"), std::string::npos);
    }
    EXPECT_NE(libraryLog().find("pdf2pdf returned 0"), std::string::npos);

    const std::string help = cli({"sign", "--help"}).output;
    EXPECT_NE(help.find("--convert"), std::string::npos);
    EXPECT_NE(help.find("--dpi N"), std::string::npos);
    for (const char* bad : {"35", "1201", "300dpi", ""}) {
        ProcessResult u = cli({"sign", "--convert", "--dpi", bad, in});
        EXPECT_EQ(u.status, 2) << bad << u.output;
    }
}

namespace {

// A small file system of the test's own, for a full disk or a folder that turns read-only.
class SmallDisk {
public:
    SmallDisk(const std::string& at, const std::string& size) : path(at) {
        fs::create_directories(at);
        mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    bool ok() const { return mounted; }
    bool makeReadOnly() { return ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    std::string path;
    bool mounted = false;
};

// Names that a half-written copy would leave behind.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') out.push_back(e.path().string());
    return out;
}

} // namespace

// Whatever goes wrong, nothing is lost: inputs stay as they were, no half-written or
// false copy stands under a target name, older copies survive where their renewal
// failed, the other documents are signed, and the exit status and message say so.
TEST_F(CliSigning, FaultsLoseNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;  // lines for the card module's configuration
        std::string disk;                 // "full", "read-only" or "" (the target folder)
        size_t signedCount;               // of the four documents a, b, c, d (big when the disk is full)
        std::string message;
        int sessions = 1;                 // card sessions that sign at once
    };
    const Case cases[] = {
        {"card refuses after two signatures", {"fault = sign-refused 2"}, "", 2, "nicht signiert (Status -103: Fehler im Kartenzugriff)"},
        {"card pulled out after two signatures", {"fault = removed 2"}, "", 2, "nicht signiert (Status -103: Fehler im Kartenzugriff)"},
        {"card gone before the run", {"fault = removed 0"}, "", 0, "Es wurde keine Karte gefunden: bitte die Karte in den Leser stecken"},
        // The card stays: the document that met the dropped session fails, the next ones find the card anew.
        {"session closed after two signatures", {"fault = session-closed 2"}, "", 3, "c.pdf: nicht signiert (Status -103: Fehler im Kartenzugriff)"},
        {"wrong PIN in the PIN file", {}, "", 0, "Die Karte hat die Anmeldung abgelehnt"},
        // Two sessions: the card's faults strike whichever signature comes next.
        {"card pulled out after two signatures, two sessions", {"fault = removed 2"}, "", 2,
         "nicht signiert (Status -103: Fehler im Kartenzugriff)", 2},
        {"session closed after two signatures, two sessions", {"fault = session-closed 2"}, "", 3,
         "nicht signiert (Status -103: Fehler im Kartenzugriff)", 2},
        {"wrong PIN in the PIN file, two sessions", {}, "", 0, "Die Karte hat die Anmeldung abgelehnt", 2},
        {"target folder read-only", {}, "read-only", 0, "nicht signiert (Status -104: signierte Datei nicht schreibbar)"},
        {"disk full while writing", {}, "full", 3, "nicht signiert (Status -104: signierte Datei nicht schreibbar)"},
    };
    const std::string conf = slurp(card->configPath());
    const std::string small = pdftest::build(pdftest::onePage(), pdftest::Layout{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = home / (std::string("in-") + c.name), out = home / (std::string("out-") + c.name);
        fs::create_directories(in);
        const std::vector<std::string> names = {"a.pdf", "b.pdf", "c.pdf", "d.pdf"};
        for (const auto& n : names) spit(in + "/" + n, small);
        // A copy of d does not fit the small disk: a long comment after its header.
        if (c.disk == "full")
            spit(in + "/d.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{},
                                               "%PDF-1.5\n%" + std::string(200000, 'x') + "\n"));
        std::unique_ptr<SmallDisk> disk;
        if (!c.disk.empty()) {
            disk = std::make_unique<SmallDisk>(out, "96k");
            if (!disk->ok()) {
                std::cout << "[ NOTICE ] cannot mount a small file system here: '" << c.name << "' not tested\n";
                continue;
            }
        }
        fs::create_directories(out);
        // Last month's copies of c and d.
        spit(out + "/c_signed.pdf", "last month's copy of c");
        spit(out + "/d_signed.pdf", "last month's copy of d");
        if (disk && c.disk == "read-only") {
            ASSERT_TRUE(disk->makeReadOnly());
        }
        std::string wrongPin;
        if (std::string(c.name).rfind("wrong PIN in the PIN file", 0) == 0) {
            wrongPin = home / "wrong-pin";
            spit(wrongPin, "000000\n");
            chmod(wrongPin.c_str(), 0600);
            card->setConfigValue("pin-file", wrongPin);
        }
        for (const auto& f : c.faults) card->addConfigLine(f);
        card->setConfigValue("trace", home / (std::string("trace-") + c.name));

        ProcessResult r = cli({"sign", "--overwrite", "--sessions", std::to_string(c.sessions), "-t", out, in});
        spit(card->configPath(), conf);

        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        for (const auto& n : names) {
            if (c.disk == "full" && n == "d.pdf") continue;
            EXPECT_EQ(slurp(in + "/" + n), small) << n << ": input changed";
        }
        EXPECT_EQ(leftovers(out), std::vector<std::string>{}) << "half-written copies left";
        size_t valid = 0;
        for (const auto& n : names) {
            const std::string target = out + "/" + signedName(n);
            const std::string text = fs::exists(target) ? slurp(target) : std::string();
            if (text.rfind("last month's copy", 0) == 0) continue;  // an older copy that survived
            if (text.empty()) continue;
            EXPECT_EQ(validators->all(target, 1, card->casPath()), "") << n;
            ++valid;
        }
        EXPECT_EQ(valid, c.signedCount) << r.output;
        // Where no new copy was made, last month's copy is still there.
        for (const char* n : {"c.pdf", "d.pdf"}) {
            const std::string target = out + "/" + signedName(n);
            EXPECT_TRUE(slurp(target).rfind("last month's copy", 0) == 0 || validators->java(target).empty()) << n;
        }
        if (!wrongPin.empty()) {
            const std::string trace = slurp(home / (std::string("trace-") + c.name));
            size_t tries = 0;
            for (size_t p = 0; (p = trace.find("adapter-login:user\n", p)) != std::string::npos; ++p) ++tries;
            EXPECT_EQ(tries, 1u) << "the card's retry counter took more than one wrong PIN";
            EXPECT_NE(r.output.find("Der Lauf wurde abgebrochen: 3 Dokumente wurden nicht bearbeitet."), std::string::npos)
                << r.output;
        }
    }
}

// Two documents of one run that would write the same signed copy: nothing is signed.
TEST_F(CliSigning, CollidingTargetsSignNothing) {
    for (const char* sub : {"a", "b"}) {
        fs::create_directories(home / sub);
        spit(home / (std::string(sub) + "/x.pdf"), pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    }
    ProcessResult r = cli({"sign", "-t", home / "out", home / "a/x.pdf", home / "b/x.pdf"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("dieselbe signierte Datei"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(home / "a/x.pdf"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(home / "b/x.pdf"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(home / "out/x_signed.pdf"));
}

// The library log cannot be written: the documents are still signed, and nothing breaks.
TEST_F(CliSigning, UnwritableLogFolderStillSigns) {
    SmallDisk logs(home / "ro-data", "64k");
    if (!logs.ok()) GTEST_SKIP() << "cannot mount a small file system here: not tested";
    ASSERT_TRUE(logs.makeReadOnly());
    setenv("XDG_DATA_HOME", (home / "ro-data").c_str(), 1);
    fs::create_directories(home / "g");
    spit(home / "g/z.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    ProcessResult r = cli({"sign", home / "g/z.pdf"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(validators->all(home / "g/z_signed.pdf", 1, card->casPath()), "");
}

// Cards as they come: a qualified certificate over 6 KB among twelve keys whose labels
// share prefixes, and a chain of four RSA-4096 CAs. Each document signs with the right
// key, the whole chain fits its gap, and every validator accepts it.
TEST_F(CliSigning, UnusualCardsSignAndValidate) {
    for (const char* option : {"--crowded", "--long-chain"}) {
        SCOPED_TRACE(option);
        DemoToken other({option});
        ASSERT_TRUE(other.ok()) << other.log();
        Validators check(other.certPath("root"));
        ASSERT_TRUE(check.ok()) << check.log();
        const std::string shared = home / (std::string("shared") + option);
        fs::create_directories(shared + "/Tarvik GmbH");
        fs::copy_file(other.casPath(), shared + "/Tarvik GmbH/CAs.pem");
        setenv("ALLUSERSPROFILE", shared.c_str(), 1);
        const std::string dir = home / option;
        fs::create_directories(dir);
        spit(dir + "/q.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
        spit(dir + "/a.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
        ProcessResult q = cli({"sign", dir + "/q.pdf"});
        ProcessResult a = cli({"sign", "--advanced", dir + "/a.pdf"});
        ASSERT_EQ(q.status, 0) << q.output;
        ASSERT_EQ(a.status, 0) << a.output;
        for (const char* n : {"q_signed.pdf", "a_signed.pdf"}) EXPECT_EQ(check.all(dir + "/" + n, 1, other.casPath()), "") << n;
    }
}
