// A card on another machine: the demo card exported by p11-kit's server and reached through
// p11-kit's client module as the card module's real module, on a unix socket (a relay in
// between delays it where a run must take a while). The card module's test build writes down
// each call of the client module: each is a round trip over the network.

#include "common/PkiServices.h"
#include "e2e/CliFixture.h"
#include "pdf/PdfBuilder.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace testutil;

namespace {

const char* kClientModule = "/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-client.so";
const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

bool waitForSocket(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The client module's calls of one run, as the card module wrote them down.
struct Calls {
    std::vector<std::string> names;
    // Before the first signature: the run's fixed cost.
    size_t beforeFirstSignature() const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == "C_SignInit") return i;
        return names.size();
    }
    // From the first C_SignInit to the last C_Sign: the documents' own.
    size_t whileSigning() const {
        size_t last = 0;
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == "C_Sign") last = i + 1;
        const size_t first = beforeFirstSignature();
        return last > first ? last - first : 0;
    }
    size_t count(const std::string& name) const { return std::count(names.begin(), names.end(), name); }
};

// "[3/12] ..." lines: one per document, whatever language the rest is in.
size_t documentLines(const std::string& output) {
    size_t n = 0;
    for (const std::string& l : lines(output))
        if (l.size() > 2 && l[0] == '[' && l.find('/') != std::string::npos && l.find(']') != std::string::npos) ++n;
    return n;
}

class RemoteCard : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        if (access("/usr/bin/p11-kit", X_OK) != 0 || access(kClientModule, R_OK) != 0 || access(kSoftHsm, R_OK) != 0)
            GTEST_SKIP() << "NOTICE: p11-kit's server or client module is not installed (Debian: p11-kit, p11-kit-modules)";
        socketPath = home / "hsm.sock";
        relayPath = home / "link.sock";
        conf = home / "remote.conf";
        trace = home / "module-calls";
        std::string text = slurp(card->configPath());
        std::string out;
        for (const std::string& l : lines(text))
            if (l.rfind("module", 0) != 0 && l.rfind("trace", 0) != 0) out += l + "\n";
        spit(conf, out + "module = " + kClientModule + "\nmodule-trace = " + trace + "\n");
        savedConf = card->configPath();
        setenv("QSEALP11_CONF", conf.c_str(), 1);
        startServer();
    }
    void TearDown() override {
        relay.reset();
        server.reset();
        if (!savedConf.empty()) setenv("QSEALP11_CONF", savedConf.c_str(), 1);
        unsetenv("P11_KIT_SERVER_ADDRESS");
    }

    void startServer() {
        fs::remove(socketPath);
        // The server starts a process per client: stopped as a group, the client's goes too.
        server = std::make_unique<BackgroundService>(
            std::vector<std::string>{"/usr/bin/p11-kit", "server", "-f", "-n", socketPath, "--provider", kSoftHsm,
                                     "pkcs11:token=Quillmark%20Demo"},
            home / "server.log", "P11_KIT_SERVER_ADDRESS=", true);
        ASSERT_TRUE(server->start()) << server->log();
        ASSERT_TRUE(waitForSocket(socketPath)) << server->log();
        setenv("P11_KIT_SERVER_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);
    }
    // The client goes through a link of this round trip from now on.
    void slowLink(double rttMs) {
        relay = std::make_unique<BackgroundService>(
            std::vector<std::string>{std::string(QUILL_BIN_DIR) + "/delay_relay", relayPath, socketPath,
                                     std::to_string(rttMs)},
            home / "relay.log", "listening", true);
        ASSERT_TRUE(relay->start()) << relay->log();
        setenv("P11_KIT_SERVER_ADDRESS", ("unix:path=" + relayPath).c_str(), 1);
    }
    std::vector<std::string> documents(size_t n, const std::string& folder) {
        fs::create_directories(home / folder);
        std::vector<std::string> paths;
        const std::string pdf = pdftest::build(pdftest::onePage(), pdftest::Layout{});
        for (size_t i = 0; i < n; ++i) {
            paths.push_back(home / (folder + "/" + std::to_string(i) + ".pdf"));
            spit(paths.back(), pdf);
        }
        return paths;
    }
    Calls calls() {
        Calls c{lines(slurp(trace))};
        fs::remove(trace);
        return c;
    }
    ProcessResult sign(const std::vector<std::string>& docs, const std::string& out, int sessions, bool advanced = false) {
        std::vector<std::string> args = {"sign", "--sessions", std::to_string(sessions), "-t", out};
        if (advanced) args.push_back("--advanced");
        args.insert(args.end(), docs.begin(), docs.end());
        return cli(args);
    }
    // The signed copies in a folder; anything else there (a temporary copy) fails the test.
    size_t signedCopies(const std::string& out) {
        size_t n = 0;
        if (!fs::exists(out)) return 0;
        for (const auto& e : fs::directory_iterator(out)) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name.size() > 11 && name.compare(name.size() - 11, 11, "_signed.pdf") == 0) << "left behind: " << name;
            ++n;
        }
        return n;
    }

    std::string socketPath, relayPath, conf, trace, savedConf;
    std::unique_ptr<BackgroundService> server, relay;
};

// The card is listed through the network as on the desk.
TEST_F(RemoteCard, ListsTheTokens) {
    ProcessResult r = cli({"tokens"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> listed = lines(r.output);
    ASSERT_EQ(listed.size(), 1u) << r.output;
    EXPECT_EQ(listed[0].rfind("0: ", 0), 0u) << r.output;
    EXPECT_NE(listed[0].find("(0x"), std::string::npos) << r.output;
}

// Every document signs and validates with one and with four sessions, with either key; a
// document costs two round trips (C_SignInit, C_Sign), a run at most 20 before its first
// signature, and each further session its C_OpenSession and one more.
TEST_F(RemoteCard, SignsWithTwoRoundTripsPerDocument) {
    const size_t n = 12;
    const std::vector<std::string> docs = documents(n, "in");
    size_t fixedWithOne = 0;
    const struct { int sessions; bool advanced; } cases[] = {{1, false}, {4, false}, {1, true}};
    for (const auto& k : cases) {
        const int sessions = k.sessions;
        SCOPED_TRACE("sessions " + std::to_string(sessions) + (k.advanced ? ", RSA" : ", EC"));
        const std::string out = home / ("out" + std::to_string(&k - cases));
        ProcessResult r = sign(docs, out, sessions, k.advanced);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(documentLines(r.output), n) << r.output;
        EXPECT_EQ(signedCopies(out), n);
        for (size_t i = 0; i < n; i += 4)
            EXPECT_EQ(validators->all(out + "/" + std::to_string(i) + "_signed.pdf", 1, card->casPath()), "") << i;
        const Calls c = calls();
        const std::string all = ::testing::PrintToString(c.names);
        EXPECT_EQ(c.count("C_SignInit"), n) << all;
        EXPECT_EQ(c.count("C_Sign"), n) << all;
        EXPECT_EQ(c.whileSigning(), 2 * n) << "nothing but the signatures while signing: " << all;
        EXPECT_EQ(c.count("C_Login"), 1u) << all;
        if (k.advanced) {
            EXPECT_LE(c.beforeFirstSignature(), 20u) << all;
        } else if (sessions == 1) {
            fixedWithOne = c.beforeFirstSignature();
            EXPECT_LE(fixedWithOne, 20u) << all;
        } else {
            EXPECT_EQ(c.beforeFirstSignature(), fixedWithOne + 2 * (sessions - 1)) << all;
        }
    }
}

// A refused PIN is tried once over the network, and the run stops with nothing written.
TEST_F(RemoteCard, RefusedPinIsTriedOnce) {
    const std::string wrong = home / "wrong-pin";
    spit(wrong, "000000\n");
    chmod(wrong.c_str(), 0600);
    std::string text = slurp(conf), out;
    for (const std::string& l : lines(text))
        if (l.rfind("pin-file", 0) != 0) out += l + "\n";
    spit(conf, out + "pin-file = " + wrong + "\n");
    ProcessResult r = sign(documents(6, "in"), home / "out", 2);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(signedCopies(home / "out"), 0u);
    const Calls c = calls();
    EXPECT_EQ(c.count("C_Login"), 1u) << ::testing::PrintToString(c.names);
    EXPECT_EQ(c.count("C_SignInit"), 0u);
}

// The server stopped in mid-run: what was signed before stays and validates, every later
// document fails alone, nothing half-written is left; started again, the next run signs all.
TEST_F(RemoteCard, ServerStoppedInMidRunAndStartedAgain) {
    slowLink(8);  // about 16 ms a document: the run is still signing when the server goes
    const size_t n = 40;
    const std::vector<std::string> docs = documents(n, "in");
    const std::string out = home / "out";
    std::vector<std::string> args = {QUILL_CLI_EXE, "sign", "-t", out};
    args.insert(args.end(), docs.begin(), docs.end());
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, (home / "cli.err").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string output;
    bool stopped = false;
    char buf[4096];
    for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;) {
        output.append(buf, static_cast<size_t>(got));
        if (!stopped && documentLines(output) >= 5) {
            server->stop();
            stopped = true;
        }
    }
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(stopped) << output;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << "status " << st << ": " << output << slurp(home / "cli.err");
    EXPECT_EQ(documentLines(output), n) << "every document reported: " << output;
    const size_t signedBefore = signedCopies(out);
    EXPECT_GE(signedBefore, 5u);
    EXPECT_LT(signedBefore, n) << output;
    for (size_t i = 0; i < signedBefore; ++i)
        EXPECT_EQ(validators->all(out + "/" + std::to_string(i) + "_signed.pdf", 1, card->casPath()), "") << i;
    size_t cardFailures = 0;
    for (size_t p = 0; (p = output.find("-103", p)) != std::string::npos; ++p) ++cardFailures;
    EXPECT_EQ(cardFailures, n - signedBefore) << "each later document fails alone, as a card failure: " << output;

    startServer();
    ProcessResult again = sign(docs, home / "again", 1);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(signedCopies(home / "again"), n);
    EXPECT_EQ(cli({"tokens"}).status, 0);
}

} // namespace
