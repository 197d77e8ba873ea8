// Documents that crash, stall or exhaust their reader: each fails alone with its own
// status, the rest of the batch signs and validates, and a stop ends the run at once.
// The stalling and crashing documents need the reader's test build, so the signer runs
// here from a folder of its own with that build beside it as its reader.
#include "CliFixture.h"
#include "pdf/Fixtures.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class Isolation : public CliFixture {
protected:
    // The signer beside the reader's test build.
    std::string probeSigner() {
        const std::string bin = home / "bin";
        fs::create_directories(bin);
        fs::copy_file(QUILL_CLI_EXE, bin + "/quillmark-cli");
        fs::copy_file(QUILL_BIN_DIR "/quillmark-reader-probe", bin + "/quillmark-reader");
        for (const char* lib : {"libqsealp11.so", "libpdf2pdf.so"})
            if (fs::exists(std::string(QUILL_BIN_DIR "/") + lib)) fs::create_symlink(std::string(QUILL_BIN_DIR "/") + lib, bin + "/" + lib);
        return bin + "/quillmark-cli";
    }
    // a.pdf, b.pdf and the documents given by name and marker, in in/.
    std::string documents(const std::vector<std::pair<std::string, std::string>>& special) {
        const std::string in = home / "in";
        fs::create_directories(in);
        const std::string small = pdftest::build(pdftest::drawnPage(), pdftest::Layout{});
        spit(in + "/a.pdf", small);
        spit(in + "/z.pdf", small);
        for (const auto& [name, marker] : special) spit(in + "/" + name, small + marker);
        return in;
    }
    std::vector<std::string> leftovers(const std::string& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace

TEST_F(Isolation, CrashingAndStallingDocumentsFailAlone) {
    const std::string cli = probeSigner();
    const std::string in = documents({{"m-crash.pdf", "%QUILL-PROBE-CRASH\n"}, {"n-stall.pdf", "%QUILL-PROBE-STALL\n"}});
    const std::string out = home / "out";
    ProcessResult r = runProcess({cli, "sign", "--deadline", "2", "-t", out, in});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("m-crash.pdf: nicht signiert (Status -108"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("n-stall.pdf: nicht signiert (Status -108"), std::string::npos) << r.output;
    // Only the good documents' copies, and no temporary file.
    EXPECT_EQ(leftovers(out), (std::vector<std::string>{"a_signed.pdf", "z_signed.pdf"}));
    for (const char* n : {"/a_signed.pdf", "/z_signed.pdf"})
        EXPECT_EQ(validators->all(out + n, 1, card->casPath()), "") << n;
    const std::string log = libraryLog();
    EXPECT_NE(log.find("endete durch Signal"), std::string::npos);
    EXPECT_NE(log.find("brauchte l\xC3\xA4nger als"), std::string::npos);
}

// The reader holds the update and the cross-reference data, never the document: one far
// larger than its memory limit signs, and its copy validates.
TEST_F(Isolation, DocumentLargerThanTheReadersMemorySigns) {
    // Under a sanitizer there is no address-space limit to exceed, and every byte costs.
    const size_t mb = kSanitized ? 40 : 300;
    if (kSanitized)
        std::cout << "[  NOTICE  ] sanitized build: the large document shrinks to " << mb
                  << " MB and the reader has no address-space limit" << std::endl;
    const std::string in = home / "in";
    fs::create_directories(in);
    {
        std::vector<pdftest::Obj> big = pdftest::drawnPage();
        big[3].body = pdftest::streamObj("", std::string(pdftest::kRed) + "\n%" + std::string(mb << 20, ' '));
        spit(in + "/big.pdf", pdftest::build(big, pdftest::Layout{}));
    }
    ASSERT_GT(fs::file_size(in + "/big.pdf"), (mb << 20));
    const std::string out = home / "out";
    ProcessResult r = cli({"sign", "--reader-memory", "128", "-t", out, in});
    fs::remove(in + "/big.pdf");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string copy = out + "/big_signed.pdf";
    ASSERT_TRUE(fs::exists(copy)) << r.output;
    EXPECT_EQ(validators->pdfsig(copy, 1), "");
    EXPECT_EQ(validators->qpdf(copy), "");
    EXPECT_EQ(validators->cms(copy, card->casPath()), "");
    fs::remove(copy);
}

TEST_F(Isolation, ReaderOutOfMemoryFailsItsDocumentAlone) {
    if (kSanitized) GTEST_SKIP() << "no address-space limit under a sanitizer";
    const std::string cli = probeSigner();
    const std::string in = documents({{"m-eat.pdf", "%QUILL-PROBE-EAT\n"}});
    const std::string out = home / "out";
    ProcessResult r = runProcess({cli, "sign", "--reader-memory", "96", "-t", out, in});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("m-eat.pdf: nicht signiert (Status -108"), std::string::npos) << r.output;
    EXPECT_EQ(leftovers(out), (std::vector<std::string>{"a_signed.pdf", "z_signed.pdf"}));
    for (const char* n : {"/a_signed.pdf", "/z_signed.pdf"})
        EXPECT_EQ(validators->all(out + n, 1, card->casPath()), "") << n;
    EXPECT_NE(libraryLog().find("ging der Speicher aus"), std::string::npos);
}

// A stop while a document would be read for ever: the run ends without waiting for it,
// and nothing is written for it or the documents after it.
TEST_F(Isolation, StopDuringASlowDocumentEndsTheRunAtOnce) {
    const std::string cli = probeSigner();
    const std::string in = documents({{"n-stall.pdf", "%QUILL-PROBE-STALL\n"}});
    const std::string out = home / "out";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<std::string> args = {cli, "sign", "-t", out, in};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, cli.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string output;
    char buf[4096];
    ssize_t n;
    // a.pdf is reported; the run then reads the stalling document (deadline: 120 s).
    while (output.find("[1/3]") == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0) output.append(buf, n);
    usleep(300000);
    kill(pid, SIGTERM);
    while ((n = read(fds[0], buf, sizeof buf)) > 0) output.append(buf, n);
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << output;
    EXPECT_NE(output.find("abgebrochen"), std::string::npos) << output;
    EXPECT_EQ(leftovers(out), (std::vector<std::string>{"a_signed.pdf"})) << output;
    // No reader is left behind.
    EXPECT_EQ(runProcess({"pgrep", "-f", home / "bin/quillmark-reader"}).status, 1);
}
