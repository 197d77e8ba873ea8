// The card wrapper against a fresh SoftHSM2 demo card behind the qsealp11 module.

#include "common/DemoToken.h"
#include "token/Digest.h"
#include "token/PKCS11.h"
#include "token/X509Holder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using Tarvik::acPKCS11;
using Tarvik::SlotEntry;
using Tarvik::X509Holder;

namespace {

X509Holder readPem(const std::string& path) {
    X509Holder h;
    h.loadText(testutil::slurp(path));
    return h;
}

// Each test gets its own card and its own module lifetime.
class CardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(card.ok()) << card.log();
        card.addConfigLine("trace = " + card.scratch("trace"));
    }
    void TearDown() override { p11.reset(); }

    acPKCS11& wrapper() {
        if (!p11) p11 = std::make_unique<acPKCS11>();
        return *p11;
    }
    void restart() {
        if (p11) p11->destroy();
        p11.reset();
    }
    bool sign(bool qualified, std::vector<unsigned char>& sig, int32_t& kind) {
        std::vector<SlotEntry*> slots;
        if (!wrapper().GetSlots(slots) || !wrapper().OpenSession(0)) return false;
        sig.assign(1024, 0);
        uint32_t len = static_cast<uint32_t>(sig.size());
        bool ok = wrapper().signString(data.data(), static_cast<uint32_t>(data.size()), sig.data(), len, kind, qualified);
        wrapper().CloseSession();
        sig.resize(ok ? len : 0);
        return ok;
    }
    std::string trace() const { return testutil::slurp(card.scratch("trace")); }
    size_t count(const std::string& text, const std::string& what) const {
        size_t n = 0;
        for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; ++p) ++n;
        return n;
    }
    // A pinentry that answers GETPIN with `answer`; `extra` runs first (shell).
    std::string pinentry(const std::string& name, const std::string& answer, const std::string& extra = "") {
        std::string path = card.scratch(name);
        testutil::spit(path,
                       "#!/bin/sh\n" + extra + "\necho 'OK Pleased to meet you'\n"
                       "while read -r cmd rest; do\n  case \"$cmd\" in\n"
                       "    SETDESC) echo \"$rest\" >>" + path + ".desc; echo OK ;;\n"
                       "    GETPIN) printf '" + answer + "' ;;\n"
                       "    BYE) echo OK; exit 0 ;;\n    *) echo OK ;;\n  esac\ndone\n");
        chmod(path.c_str(), 0700);
        return path;
    }
    std::string pinDigits() const {
        const std::string pin = testutil::slurp(card.pinFile());
        return pin.substr(0, pin.find('\n'));
    }
    void usePinSource(const std::string& key, const std::string& value) {
        card.setConfigValue("pin-file", "");
        card.setConfigValue("pinentry", "");
        card.setConfigValue(key, value);
        restart();
    }

    testutil::DemoToken card;
    std::unique_ptr<acPKCS11> p11;
    const std::vector<unsigned char> data{'s', 'i', 'g', 'n', ' ', 'm', 'e'};

    ~CardTest() override {
        if (p11) p11->destroy();
    }
};

TEST_F(CardTest, ListsTheCardAndReadsCertificatesByLabel) {
    acPKCS11& w = wrapper();
    std::vector<SlotEntry*> slots;
    ASSERT_TRUE(w.GetSlots(slots));
    // The spare uninitialised SoftHSM slot is no card.
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0]->label, std::string("Quillmark Demo") + std::string(18, ' '));
    ASSERT_EQ(slots[0]->serial.size(), 16u);
    EXPECT_NE(slots[0]->serial, "0000000000000000");

    EXPECT_FALSE(w.OpenSession(-1));
    EXPECT_FALSE(w.OpenSession(1));
    EXPECT_FALSE(w.GetCertificate(true)) << "no session yet";
    ASSERT_TRUE(w.OpenSession(0));
    struct Case { bool qualified; const char* pem; };
    for (const Case& c : {Case{true, "sig"}, Case{false, "ekey"}}) {
        SCOPED_TRACE(c.pem);
        X509Holder expected = readPem(card.certPath(c.pem));
        ASSERT_TRUE(w.GetCertificate(c.qualified));
        EXPECT_EQ(w.certificateBytes(), expected.derBytes());
        X509* raw = nullptr;
        ASSERT_TRUE(w.GetCertificateX509(c.qualified, &raw));
        X509Holder got(raw);
        EXPECT_EQ(got.commonName(), "Erika Mustermann");
        EXPECT_EQ(got.subjectSerialNumber(), "DEMO-4711");
        EXPECT_EQ(got.subjectText(), "serialNumber=DEMO-4711,CN=Erika Mustermann,O=Tarvik GmbH Demo,C=DE");
        EXPECT_EQ(got.issuerHash(), readPem(card.certPath("inter")).subjectHash());
        EXPECT_EQ(got.serialHex(), expected.serialHex());
    }
    w.CloseSession();
}

TEST_F(CardTest, SignsWithBothKeysWithoutTheProgramLoggingIn) {
    X509Holder sigCert = readPem(card.certPath("sig"));
    X509Holder ekeyCert = readPem(card.certPath("ekey"));
    std::vector<unsigned char> digest;
    ASSERT_TRUE(Tarvik::computeDigest(data, digest, Tarvik::HashSHA256, false));

    // EC: the card signs the bare 32-byte digest and returns r‖s.
    std::vector<unsigned char> sig;
    int32_t kind = -1;
    ASSERT_TRUE(sign(true, sig, kind));
    EXPECT_EQ(kind, 1);
    ASSERT_EQ(sig.size(), 64u);
    {
        BIGNUM* r = BN_bin2bn(sig.data(), 32, nullptr);
        BIGNUM* s = BN_bin2bn(sig.data() + 32, 32, nullptr);
        ECDSA_SIG* es = ECDSA_SIG_new();
        ECDSA_SIG_set0(es, r, s);
        unsigned char* der = nullptr;
        int derLen = i2d_ECDSA_SIG(es, &der);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(sigCert.get()), nullptr);
        EXPECT_EQ(EVP_PKEY_verify_init(ctx), 1);
        EXPECT_EQ(EVP_PKEY_verify(ctx, der, static_cast<size_t>(derLen), digest.data(), digest.size()), 1);
        EVP_PKEY_CTX_free(ctx);
        OPENSSL_free(der);
        ECDSA_SIG_free(es);
    }

    // RSA: PKCS #1 v1.5 over the 51-byte DigestInfo (19-byte prefix + digest).
    ASSERT_TRUE(sign(false, sig, kind));
    EXPECT_EQ(kind, 0);
    ASSERT_EQ(sig.size(), 256u);
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(ekeyCert.get()), nullptr);
        ASSERT_EQ(EVP_PKEY_verify_recover_init(ctx), 1);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        std::vector<unsigned char> recovered(256);
        size_t n = recovered.size();
        ASSERT_EQ(EVP_PKEY_verify_recover(ctx, recovered.data(), &n, sig.data(), sig.size()), 1);
        recovered.resize(n);
        EVP_PKEY_CTX_free(ctx);
        std::vector<unsigned char> expected;
        ASSERT_TRUE(wrapper().hashString(data.data(), static_cast<uint32_t>(data.size()), expected, true));
        ASSERT_EQ(expected.size(), 51u);
        EXPECT_EQ(recovered, expected);
        EXPECT_TRUE(std::equal(digest.begin(), digest.end(), recovered.end() - 32));
    }

    // The module logged in by itself; the program never called C_Login.
    std::string t = trace();
    EXPECT_NE(t.find("adapter-login:user"), std::string::npos) << t;
    EXPECT_NE(t.find("C_Sign\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("C_Login"), std::string::npos) << t;
}

TEST_F(CardTest, ModuleIsLoadedOnceAndAgainAfterDestroy) {
    acPKCS11& owner = wrapper();
    ASSERT_TRUE(owner.holdsModule());
    {
        acPKCS11 second;  // finds the module initialised
        EXPECT_FALSE(second.holdsModule());
        EXPECT_TRUE(second.init());
        second.destroy();  // not the loader: leaves the module alone
        std::vector<SlotEntry*> slots;
        EXPECT_TRUE(second.GetSlots(slots));
        EXPECT_EQ(slots.size(), 1u);
    }
    owner.destroy();
    EXPECT_FALSE(owner.holdsModule());
    std::vector<SlotEntry*> slots;
    EXPECT_FALSE(owner.GetSlots(slots)) << "module finalised";
    EXPECT_TRUE(owner.init());
    EXPECT_TRUE(owner.holdsModule());
    EXPECT_TRUE(owner.GetSlots(slots));
}

// Where the PIN comes from decides whether the card signs.
TEST_F(CardTest, PinSources) {
    const std::string pin = testutil::slurp(card.pinFile());
    std::string wrongPin = card.scratch("wrong-pin");
    testutil::spit(wrongPin, "000000\n");
    chmod(wrongPin.c_str(), 0600);
    std::string openPin = card.scratch("open-pin");
    testutil::spit(openPin, pin);
    chmod(openPin.c_str(), 0644);
    const std::string digits = pinDigits();

    struct Case { const char* name; std::string key, value; bool signs; };
    const Case cases[] = {
        {"pin file of the owner", "pin-file", card.pinFile(), true},
        {"pin file readable by others", "pin-file", openPin, false},
        {"wrong pin", "pin-file", wrongPin, false},
        {"pinentry", "pinentry", pinentry("pe-ok", "D " + digits + "\\nOK\\n"), true},
        {"pinentry cancelled", "pinentry", pinentry("pe-cancel", "ERR 83886179 Operation cancelled\\n"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usePinSource(c.key, c.value);
        std::vector<unsigned char> sig;
        int32_t kind = -1;
        EXPECT_EQ(sign(true, sig, kind), c.signs);
    }
}

// A refused PIN costs one of the card's few tries: it is offered once per run, never per document.
TEST_F(CardTest, RefusedPinIsOfferedOncePerRun) {
    std::string wrongPin = card.scratch("wrong-pin");
    testutil::spit(wrongPin, "000000\n");
    chmod(wrongPin.c_str(), 0600);
    usePinSource("pin-file", wrongPin);
    std::vector<unsigned char> sig;
    int32_t kind = -1;
    for (int doc = 0; doc < 3; ++doc) {
        EXPECT_FALSE(sign(true, sig, kind));
        EXPECT_TRUE(wrapper().loginRefused()) << wrapper().lastError();
    }
    EXPECT_EQ(count(trace(), "adapter-login:user\n"), 1u) << trace();
    EXPECT_EQ(count(trace(), "adapter-login:refused-again"), 2u) << trace();
    // A new run may try again (the holder may have mended the PIN file).
    restart();
    EXPECT_FALSE(sign(true, sig, kind));
    EXPECT_EQ(count(trace(), "adapter-login:user\n"), 2u);
}

// A signature is C_SignInit and C_Sign at the module; only when the module answers that the
// login is gone (an HSM that dropped it) does the card module log the holder in again and make
// the call once more; a second such answer fails that signature, and the next logs in anew.
TEST_F(CardTest, LogsInAgainOnlyWhenTheModuleSaysTheLoginIsGone) {
    struct Case { const char* fault; size_t logins; std::vector<bool> signs; };
    const Case cases[] = {
        {"", 1, {true, true, true}},
        {"login-gone 1", 2, {true, true, true}},
        {"login-gone-at-sign 1", 2, {true, true, true}},
        {"login-gone 1 2", 3, {true, false, true}},
        {"login-gone-at-sign 1 2", 3, {false, true, true}},
    };
    const std::string calls = card.scratch("module-calls");
    card.addConfigLine("module-trace = " + calls);
    const std::string conf = testutil::slurp(card.configPath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        testutil::spit(card.configPath(), conf + (*c.fault ? std::string("fault = ") + c.fault + "\n" : ""));
        testutil::spit(card.scratch("trace"), "");
        restart();
        std::vector<SlotEntry*> slots;
        Tarvik::CardKey key;
        ASSERT_TRUE(wrapper().GetSlots(slots) && wrapper().OpenSession(0) && wrapper().findKey(true, key));
        testutil::spit(calls, "");
        std::vector<bool> signs;
        for (size_t i = 0; i < c.signs.size(); ++i) {
            std::vector<unsigned char> sig(1024);
            uint32_t len = static_cast<uint32_t>(sig.size());
            int32_t kind = -1;
            signs.push_back(wrapper().signWithKey(key, data.data(), static_cast<uint32_t>(data.size()), sig.data(), len, kind));
        }
        wrapper().CloseSession();
        EXPECT_EQ(signs, c.signs);
        EXPECT_EQ(count(trace(), "adapter-login:user\n"), c.logins) << trace();
        // Closing the last session keeps the login in a session of the card module's own.
        if (!*c.fault) {
            EXPECT_EQ(testutil::slurp(calls),
                      "C_SignInit\nC_Sign\nC_SignInit\nC_Sign\nC_SignInit\nC_Sign\nC_OpenSession\nC_CloseSession\n");
        }
    }
    testutil::spit(card.configPath(), conf);
}

// What the card says of its PIN decides before anything is asked or tried.
TEST_F(CardTest, PinStateIsHeededBeforeAsking) {
    struct Case { const char* fault; bool pinFile; bool signs; const char* warning; };
    const Case cases[] = {
        {"pin-locked", true, false, nullptr},
        {"pin-locked", false, false, nullptr},
        {"pin-final-try", true, false, nullptr},  // a stored PIN is not risked on the last try
        {"pin-final-try", false, true, "letzte Versuch"},
        {"pin-count-low", true, true, nullptr},
        {"pin-count-low", false, true, "schon eine falsche PIN"},
    };
    const std::string base = testutil::slurp(card.configPath());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.pinFile ? " / pin file" : " / pinentry"));
        testutil::spit(card.configPath(), base);
        card.addConfigLine(std::string("fault = ") + c.fault);
        const std::string pe = pinentry(std::string("pe-") + c.fault, "D " + pinDigits() + "\\nOK\\n");
        usePinSource(c.pinFile ? "pin-file" : "pinentry", c.pinFile ? card.pinFile() : pe);
        std::vector<unsigned char> sig;
        int32_t kind = -1;
        EXPECT_EQ(sign(true, sig, kind), c.signs);
        if (!c.signs) {
            EXPECT_TRUE(wrapper().loginRefused()) << wrapper().lastError();
        }
        const std::string desc = testutil::slurp(pe + ".desc");
        if (c.warning) {
            EXPECT_NE(desc.find(c.warning), std::string::npos) << desc;
        }
        if (std::string(c.fault) == "pin-locked") {
            EXPECT_EQ(desc, "") << "asked for a locked card's PIN";
        }
    }
}

TEST_F(CardTest, PinSourcesAreHandledSafely) {
    std::vector<unsigned char> sig;
    int32_t kind = -1;
    // A relative pinentry would be looked up from whatever the working folder is.
    card.setConfigValue("pinentry", "pinentry-curses");
    restart();
    EXPECT_FALSE(wrapper().init());

    // A PIN longer than the module holds is refused, never cut.
    std::string longPin = card.scratch("long-pin");
    testutil::spit(longPin, pinDigits() + std::string(300, '7') + "\n");
    chmod(longPin.c_str(), 0600);
    usePinSource("pin-file", longPin);
    EXPECT_FALSE(sign(true, sig, kind));
    EXPECT_EQ(count(trace(), "adapter-login:user\n"), 0u) << "a cut PIN reached the card";

    // The pinentry inherits none of the signer's descriptors, and one that will not
    // go away is ended.
    int leaked = open(card.configPath().c_str(), O_RDONLY);  // without close-on-exec
    ASSERT_GE(leaked, 0);
    const std::string seen = card.scratch("fds-seen");
    const std::string pe = pinentry("pe-fds", "D " + pinDigits() + "\\nOK\\n",
                                    "[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && echo leaked >" + seen +
                                        "\ntrap '' TERM PIPE");
    // Never leaves after BYE.
    std::string script = testutil::slurp(pe);
    script.replace(script.find("BYE) echo OK; exit 0"), 20, "BYE) exec sleep 600");
    testutil::spit(pe, script);
    usePinSource("pinentry", pe);
    EXPECT_TRUE(sign(true, sig, kind));
    EXPECT_NE(trace().find("adapter-login:user\n"), std::string::npos) << trace();
    close(leaked);
    EXPECT_NE(access(seen.c_str(), F_OK), 0) << "descriptor inherited";
}

// The trace never follows a link planted where it is to be written, and is private.
TEST_F(CardTest, TraceFileIsPrivateAndFollowsNoLink) {
    const std::string victim = card.scratch("victim"), link = card.scratch("trace-link");
    testutil::spit(victim, "keep\n");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    card.setConfigValue("trace", link);
    restart();
    std::vector<SlotEntry*> slots;
    EXPECT_TRUE(wrapper().GetSlots(slots));
    EXPECT_EQ(testutil::slurp(victim), "keep\n");

    card.setConfigValue("trace", card.scratch("fresh-trace"));
    restart();
    EXPECT_TRUE(wrapper().GetSlots(slots));
    struct stat st;
    ASSERT_EQ(stat(card.scratch("fresh-trace").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace

namespace {

// A key that asks for the PIN at every signature (CKA_ALWAYS_AUTHENTICATE): the card module
// learns so with the program's own look at the key and logs in for each signature, asking the
// card for nothing else.
TEST(AlwaysAuthenticateKey, IsLoggedInForEverySignature) {
    testutil::TempDir keys;
    testutil::DemoToken card({"--export-keys", keys.path()});
    ASSERT_TRUE(card.ok()) << card.log();
    std::string module;
    std::istringstream conf(testutil::slurp(card.configPath()));
    for (std::string line; std::getline(conf, line);)
        if (line.rfind("module = ", 0) == 0) module = line.substr(9);
    const std::string pin = testutil::slurp(card.pinFile()).substr(0, testutil::slurp(card.pinFile()).find('\n'));
    const std::string der = card.scratch("sig.der");
    // The qualified key again, now demanding the PIN for every use.
    const std::vector<std::string> tool = {"pkcs11-tool", "--module", module, "--token-label", "Quillmark Demo", "--login",
                                           "--pin", pin};
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), tool.begin(), tool.end());
        const testutil::ProcessResult r = testutil::runProcess(args);
        EXPECT_EQ(r.status, 0) << r.output;
    };
    ASSERT_EQ(testutil::runProcess({"openssl", "pkey", "-in", keys / "sig.key", "-outform", "DER", "-out", der}).status, 0);
    run({"--delete-object", "--type", "privkey", "--label", "SK.CH.SIG"});
    run({"--write-object", der, "--type", "privkey", "--label", "SK.CH.SIG", "--id", "01", "--usage-sign", "--always-auth"});
    const std::string trace = card.scratch("trace"), calls = card.scratch("module-calls");
    card.addConfigLine("trace = " + trace);
    card.addConfigLine("module-trace = " + calls);

    acPKCS11 p11;
    std::vector<SlotEntry*> slots;
    Tarvik::CardKey key;
    ASSERT_TRUE(p11.GetSlots(slots) && p11.OpenSession(0) && p11.findKey(true, key));
    testutil::spit(calls, "");
    const std::vector<unsigned char> data{'d', 'o', 'c'};
    for (int i = 0; i < 3; ++i) {
        std::vector<unsigned char> sig(1024);
        uint32_t len = static_cast<uint32_t>(sig.size());
        int32_t kind = -1;
        EXPECT_TRUE(p11.signWithKey(key, data.data(), static_cast<uint32_t>(data.size()), sig.data(), len, kind)) << i;
    }
    const std::string perSignature = "C_SignInit\nC_GetTokenInfo\nC_Login\nC_Sign\n";
    EXPECT_EQ(testutil::slurp(calls), perSignature + perSignature + perSignature);
    const std::string text = testutil::slurp(trace);
    size_t contextLogins = 0;
    for (size_t p = 0; (p = text.find("adapter-login:context\n", p)) != std::string::npos; ++p) ++contextLogins;
    EXPECT_EQ(contextLogins, 3u) << text;
    p11.CloseSession();
    p11.destroy();
}

} // namespace
