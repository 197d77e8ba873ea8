#pragma once
// The headless signer as the tests drive it: one demo card per suite (its keys also
// left as files, for signers that take key files), independent validators, and per
// test a home folder with the signer's folders and its CAs.pem.

#include "common/DemoToken.h"
#include "common/SignedPdf.h"

#include <gtest/gtest.h>

#include <filesystem>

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

inline std::string signedName(const std::string& n) { return n.substr(0, n.size() - 4) + "_signed.pdf"; }

} // namespace testutil
