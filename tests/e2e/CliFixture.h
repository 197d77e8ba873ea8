#pragma once
// The headless signer as the tests drive it: one demo card per suite (its keys also
// left as files, for signers that take key files), independent validators, and per
// test a home folder with the signer's folders and its CAs.pem.

#include "common/DemoToken.h"
#include "common/SignedPdf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

namespace testutil {

// The signer's folders and its CAs.pem in a test's own folder.
inline void makeHome(const TempDir& home, const std::string& casPath) {
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("ALLUSERSPROFILE", (home / "shared").c_str(), 1);
    unsetenv("APPDATA");
    std::filesystem::create_directories(home / "shared/Tarvik GmbH");
    std::filesystem::copy_file(casPath, home / "shared/Tarvik GmbH/CAs.pem");
}

// quillmark-cli with the arguments; no sanitizer finding in what it printed.
inline ProcessResult runCli(std::vector<std::string> args) {
    args.insert(args.begin(), QUILL_CLI_EXE);
    ProcessResult r = runProcess(args);
    // In the sanitizer build a finding ends the program with a status the test may expect anyway.
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("runtime error:"), std::string::npos) << r.output;
    return r;
}

class CliFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys = new TempDir();
        card = new DemoToken({"--export-keys", keys->path()});
        validators = new Validators(card->certPath("root"));
    }
    static void TearDownTestSuite() {
        delete validators;
        delete card;
        delete keys;
        validators = nullptr;
        card = nullptr;
        keys = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(card->ok()) << card->log();
        ASSERT_TRUE(validators->ok()) << validators->log();
        makeHome(home, card->casPath());
    }

    ProcessResult cli(std::vector<std::string> args) { return runCli(std::move(args)); }

    bool haveCorpus() const { return corpusPresent(::testing::UnitTest::GetInstance()->current_test_info()->name()); }

    void copyCorpus(const std::vector<std::string>& names, const std::string& to) {
        std::filesystem::create_directories(to);
        for (const auto& n : names) std::filesystem::copy_file(corpusDir() + "/" + n, to + "/" + n);
    }

    std::string libraryLog() { return slurp(home / "data/Tarvik GmbH/Quillmark/Log/quillmark.log"); }

    // PEM key file of the card's "sig" (EC) or "ekey" (RSA) key.
    static std::string keyPath(const std::string& name) { return *keys / (name + ".key"); }

    static TempDir* keys;
    static DemoToken* card;
    static Validators* validators;
    TempDir home;
};

inline TempDir* CliFixture::keys = nullptr;
inline DemoToken* CliFixture::card = nullptr;
inline Validators* CliFixture::validators = nullptr;

// quillmark-cli under strace, for the order of what it does: each copy renamed into folder
// must have the folder flushed after its rename and before the line that names its source
// (reportWord, e.g. ": signed") is written. Empty when so, else what went wrong.
inline std::string flushedBeforeReported(std::vector<std::string> args, const std::string& folder,
                                         const std::vector<std::string>& sources, const std::string& reportWord,
                                         const std::string& scratch) {
    const std::string log = scratch + "/strace.log";
    // LeakSanitizer cannot run under ptrace: the sanitizer build traces without it.
    args.insert(args.begin(), {"strace", "-f", "-qq", "-y", "-s", "512", "-o", log, "-E",
                               "ASAN_OPTIONS=detect_leaks=0", "-e",
                               "trace=rename,renameat,renameat2,fsync,write", QUILL_CLI_EXE});
    const ProcessResult r = runProcess(args);
    if (r.status != 0) return "the run failed: " + r.output;
    // Calls in the order they completed; a call split by another thread ends in its "resumed" line.
    std::vector<std::string> done;
    std::map<std::string, std::string> pending;
    std::istringstream in(slurp(log));
    for (std::string line; std::getline(in, line);) {
        const std::string pid = line.substr(0, line.find(' '));
        const size_t cut = line.find(" <unfinished ...>");
        if (cut != std::string::npos) {
            pending[pid] = line.substr(0, cut);
            continue;
        }
        const size_t resumed = line.find("<... ");
        if (resumed != std::string::npos && pending.count(pid)) {
            const size_t close = line.find("resumed>");
            done.push_back(pending[pid] + line.substr(close == std::string::npos ? line.size() : close + 8));
            pending.erase(pid);
            continue;
        }
        done.push_back(line);
    }
    const std::string dirFlush = "fsync(";
    for (const std::string& source : sources) {
        const std::string name = source.substr(source.rfind('/') + 1);
        size_t renamed = done.size(), flushed = done.size(), reported = done.size();
        for (size_t i = 0; i < done.size(); ++i) {
            const std::string& l = done[i];
            if (renamed == done.size() && l.find("rename") != std::string::npos && l.find("= 0") != std::string::npos &&
                l.find(", \"" + folder + "/" + name.substr(0, name.size() - 4) + "_") != std::string::npos)
                renamed = i;
            else if (renamed < i && flushed == done.size() && l.find(dirFlush) != std::string::npos &&
                     l.find("<" + folder + ">") != std::string::npos && l.find("= 0") != std::string::npos)
                flushed = i;
            else if (l.find("write(1") != std::string::npos && l.find(source + reportWord) != std::string::npos)
                reported = std::min(reported, i);
        }
        if (renamed == done.size()) return name + ": no rename into " + folder;
        if (reported == done.size()) return name + ": not reported";
        if (flushed > reported) return name + ": reported before its folder was flushed";
    }
    return "";
}

inline std::string signedName(const std::string& n) { return n.substr(0, n.size() - 4) + "_signed.pdf"; }

} // namespace testutil
