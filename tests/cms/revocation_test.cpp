// Revocation of the demo card's certificates against real services on 127.0.0.1
// (testutil::PkiServices: `openssl ocsp` responders, a CRL server, `openssl ca` state),
// and answers forged here with OpenSSL's API, which must not be believed.

#include "cms/Revocation.h"
#include "cms/OpenSslOwned.h"
#include "cms/Timestamp.h"
#include "cms/TestPki.h"
#include "cms/RevocationForgery.h"
#include "common/PkiServices.h"

#include <gtest/gtest.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <ctime>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Tarvik;
namespace qcms = Tarvik::qseal::cms;
using qcms::RevocationState;

namespace {

using testpki::Cert;
using testpki::Key;
using testpki::OcspFixture;
using testpki::issue;
using testpki::makeCrl;
using testpki::makeOcsp;
using testpki::readCert;
using testpki::readKey;

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// The services and the certificates and keys the cases work with.
struct Env {
    testutil::PkiServices pki;
    Cert root, inter, sig, ekey, tsa, responder;
    Key interKey, responderKey;
    Env() {
        if (!pki.ok()) return;
        root = readCert(pki.certPath("root"));
        inter = readCert(pki.certPath("inter"));
        sig = readCert(pki.certPath("sig"));
        ekey = readCert(pki.certPath("ekey"));
        tsa = readCert(pki.certPath("tsa"));
        responder = readCert(pki.certPath("ocsp"));
        interKey = readKey(pki.caDir() + "/inter.key");
        responderKey = readKey(pki.caDir() + "/ocsp.key");
    }
    bool ready() const { return pki.ok() && root && inter && sig && ekey && tsa && responder && interKey && responderKey; }
    X509* cert(const std::string& name) const {
        if (name == "root") return root.get();
        if (name == "inter") return inter.get();
        if (name == "sig") return sig.get();
        if (name == "ekey") return ekey.get();
        if (name == "tsa") return tsa.get();
        return nullptr;
    }
};

struct Embedded {
    std::vector<Bytes> ocsp, crls;
};

struct Case {
    const char* name;
    const char* cert;    // checked certificate
    const char* issuer;
    bool fetch = true;
    std::function<void(Env&)> before;            // services stopped, certificates revoked
    std::function<Embedded(Env&)> embedded;      // material of a document
    std::function<void(Env&)> between;           // set: check twice with the same checker, this between
    long atOffset = -60;                         // `at` from now
    RevocationState state = RevocationState::good;
    const char* source = "fetched";
    std::vector<std::string> whyHas;             // good/revoked: "OCSP" or "CRL"; unknown: parts of why
    bool revokedNow = false;                     // revokedAt is the time of before()
};

std::ostream& operator<<(std::ostream& o, const Case& c) { return o << c.name; }

Embedded none(Env&) { return {}; }

std::vector<Case> cases() {
    using RS = RevocationState;
    std::vector<Case> t;
    auto add = [&](Case c) { t.push_back(std::move(c)); };

    // The intermediate's responder signs with a delegated certificate, the root's with its own key.
    add({"GoodEcCardCertByOcsp", "sig", "inter", true, nullptr, none, nullptr, -60, RS::good, "fetched", {"OCSP"}});
    add({"GoodRsaCardCertByOcsp", "ekey", "inter", true, nullptr, none, nullptr, -60, RS::good, "fetched", {"OCSP"}});
    add({"GoodIntermediateByRootOcsp", "inter", "root", true, nullptr, none, nullptr, -60, RS::good, "fetched", {"OCSP"}});
    add({"GoodTimestampServiceByOcsp", "tsa", "inter", true, nullptr, none, nullptr, -60, RS::good, "fetched", {"OCSP"}});
    add({"OcspDownCrlAnswers", "sig", "inter", true, [](Env& e) { e.pki.stopOcsp(); }, none, nullptr, -60, RS::good,
         "fetched", {"CRL"}});
    add({"OcspDownRootCrlAnswers", "inter", "root", true, [](Env& e) { e.pki.stopOcsp(); }, none, nullptr, -60, RS::good,
         "fetched", {"CRL"}});
    add({"BothDownUnknown", "sig", "inter", true,
         [](Env& e) {
             e.pki.stopOcsp();
             e.pki.stopCrl();
         },
         none, nullptr, -60, RS::unknown, "", {"OCSP http://127.0.0.1:", "CRL http://127.0.0.1:", "/inter.crl"}});
    // A revocation after `at` is still told, with its time.
    add({"RevokedSignerByOcsp", "sig", "inter", true, [](Env& e) { ASSERT_TRUE(e.pki.revoke("sig")) << e.pki.log(); },
         none, nullptr, -3600, RS::revoked, "fetched", {"OCSP"}, true});
    add({"RevokedSignerByCrl", "ekey", "inter", true,
         [](Env& e) {
             ASSERT_TRUE(e.pki.revoke("ekey")) << e.pki.log();
             e.pki.stopOcsp();
         },
         none, nullptr, -60, RS::revoked, "fetched", {"CRL"}, true});
    add({"RevokedIntermediateByOcsp", "inter", "root", true, [](Env& e) { ASSERT_TRUE(e.pki.revoke("inter")) << e.pki.log(); },
         none, nullptr, -60, RS::revoked, "fetched", {"OCSP"}, true});
    add({"RevokedIntermediateByCrl", "inter", "root", true,
         [](Env& e) {
             e.pki.stopOcsp();
             ASSERT_TRUE(e.pki.revoke("inter")) << e.pki.log();
         },
         none, nullptr, -60, RS::revoked, "fetched", {"CRL"}, true});
    add({"RevokedTimestampService", "tsa", "inter", true, [](Env& e) { ASSERT_TRUE(e.pki.revoke("tsa")) << e.pki.log(); },
         none, nullptr, -60, RS::revoked, "fetched", {"OCSP"}, true});
    // Fetched once per checker: a second check needs no service.
    add({"SecondCheckFromCache", "sig", "inter", true, nullptr, none,
         [](Env& e) {
             e.pki.stopOcsp();
             e.pki.stopCrl();
         },
         -60, RS::good, "fetched", {"OCSP"}});
    add({"SecondCheckFromCachedCrl", "sig", "inter", true, [](Env& e) { e.pki.stopOcsp(); }, none,
         [](Env& e) { e.pki.stopCrl(); }, -60, RS::good, "fetched", {"CRL"}});

    // Offline: only what the document carries.
    add({"EmbeddedNothingOffline", "sig", "inter", false, nullptr, none, nullptr, -60, RS::unknown, "",
         {"nichts Eingebettetes betrifft es", "Abrufen ist aus"}});
    add({"EmbeddedByIssuerKey", "sig", "inter", false, nullptr,
         [](Env& e) { return Embedded{{makeOcsp({e.sig.get(), e.inter.get(), e.inter.get(), e.interKey.get()})}, {}}; },
         nullptr, -60, RS::good, "embedded", {"OCSP"}});
    add({"EmbeddedByDelegatedResponder", "ekey", "inter", false, nullptr,
         [](Env& e) {
             return Embedded{{makeOcsp({e.ekey.get(), e.inter.get(), e.responder.get(), e.responderKey.get()})}, {}};
         },
         nullptr, -60, RS::good, "embedded", {"OCSP"}});
    add({"EmbeddedRevokedOutweighsGood", "sig", "inter", false, nullptr,
         [](Env& e) {
             OcspFixture revoked{e.sig.get(), e.inter.get(), e.inter.get(), e.interKey.get()};
             revoked.status = V_OCSP_CERTSTATUS_REVOKED;
             return Embedded{{makeOcsp({e.sig.get(), e.inter.get(), e.inter.get(), e.interKey.get()}), makeOcsp(revoked)}, {}};
         },
         nullptr, -60, RS::revoked, "embedded", {"OCSP"}});
    add({"EmbeddedCrl", "sig", "inter", false, nullptr,
         [](Env& e) { return Embedded{{}, {makeCrl(e.inter.get(), e.interKey.get())}}; }, nullptr, -60, RS::good, "embedded",
         {"CRL"}});
    // An answer embedded beside the document does not stop a fetch.
    add({"EmbeddedAboutAnotherFetchesStill", "sig", "inter", true, nullptr,
         [](Env& e) { return Embedded{{makeOcsp({e.ekey.get(), e.inter.get(), e.inter.get(), e.interKey.get()})}, {}}; },
         nullptr, -60, RS::good, "fetched", {"OCSP"}});

    // Forged and misfitting answers: never believed.
    add({"ForgedByImpostorWithTheIssuersName", "sig", "inter", false, nullptr,
         [](Env& e) {
             Key k = testpki::ecKey();
             Cert impostor = issue(X509_get_subject_name(e.inter.get()), k.get(), nullptr, k.get(), {});
             return Embedded{{makeOcsp({e.sig.get(), e.inter.get(), impostor.get(), k.get()})}, {}};
         },
         nullptr, -60, RS::unknown, "", {"weder vom Aussteller noch von einem von ihm beauftragten Dienst signiert"}});
    add({"ForgedDelegateNotSignedByIssuer", "sig", "inter", false, nullptr,
         [](Env& e) {
             Key k = testpki::ecKey();
             Cert fake = issue("Fake Responder", k.get(), e.inter.get(), k.get(),
                               {{NID_ext_key_usage, "critical,OCSPSigning"}});
             return Embedded{{makeOcsp({e.sig.get(), e.inter.get(), fake.get(), k.get()})}, {}};
         },
         nullptr, -60, RS::unknown, "", {"weder vom Aussteller noch von einem von ihm beauftragten Dienst signiert"}});
    add({"ForgedDelegateWithoutOcspSigning", "sig", "inter", false, nullptr,
         [](Env& e) {
             Key k = testpki::ecKey();
             Cert plain = issue("Issued But No Responder", k.get(), e.inter.get(), e.interKey.get(),
                                {{NID_ext_key_usage, "critical,emailProtection"}});
             return Embedded{{makeOcsp({e.sig.get(), e.inter.get(), plain.get(), k.get()})}, {}};
         },
         nullptr, -60, RS::unknown, "", {"weder vom Aussteller noch von einem von ihm beauftragten Dienst signiert"}});
    add({"ForgedCrlOfAnotherKey", "sig", "inter", false, nullptr,
         [](Env&e) {
             Key k = testpki::ecKey();
             return Embedded{{}, {makeCrl(e.inter.get(), k.get())}};
         },
         nullptr, -60, RS::unknown, "", {"CRL nicht vom Aussteller signiert"}});
    add({"AnswerAboutAnotherCertificate", "sig", "inter", false, nullptr,
         [](Env& e) { return Embedded{{makeOcsp({e.ekey.get(), e.inter.get(), e.inter.get(), e.interKey.get()})}, {}}; },
         nullptr, -60, RS::unknown, "", {"nichts Eingebettetes betrifft es"}});
    // Evidence tells the status only at times it was issued at or after: an older good
    // answer proves nothing, whatever its next update.
    add({"AnswerExpiredBeforeAt", "sig", "inter", false, nullptr,
         [](Env& e) {
             return Embedded{{makeOcsp({e.sig.get(), e.inter.get(), e.inter.get(), e.interKey.get(), V_OCSP_CERTSTATUS_GOOD,
                                        -3 * 86400, -2 * 86400})},
                             {}};
         },
         nullptr, -60, RS::unknown, "", {"belegt nichts"}});
    add({"AnswerIssuedBeforeAtStillValidProvesNothing", "sig", "inter", false, nullptr,
         [](Env& e) {
             return Embedded{{makeOcsp({e.sig.get(), e.inter.get(), e.inter.get(), e.interKey.get(), V_OCSP_CERTSTATUS_GOOD,
                                        -3 * 86400, 86400})},
                             {makeCrl(e.inter.get(), e.interKey.get(), -3 * 86400)}};
         },
         nullptr, -(5 * 86400) / 2, RS::unknown, "", {"belegt nichts"}});
    add({"AnswerIssuedAfterEarlierAt", "sig", "inter", false, nullptr,
         [](Env& e) {
             return Embedded{{makeOcsp({e.sig.get(), e.inter.get(), e.inter.get(), e.interKey.get(), V_OCSP_CERTSTATUS_GOOD,
                                        -3 * 86400, -2 * 86400})},
                             {}};
         },
         nullptr, -4 * 86400, RS::good, "embedded", {"OCSP"}});
    // Online, an old good answer in the document does not stop the question; the responder
    // tells of the revocation.
    add({"OldEmbeddedGoodThenTheResponderTellsRevoked", "sig", "inter", true,
         [](Env& e) { ASSERT_TRUE(e.pki.revoke("sig")) << e.pki.log(); },
         [](Env& e) {
             return Embedded{{makeOcsp({e.sig.get(), e.inter.get(), e.inter.get(), e.interKey.get(), V_OCSP_CERTSTATUS_GOOD,
                                        -7200, 86400})},
                             {}};
         },
         nullptr, -60, RS::revoked, "fetched", {"OCSP"}, true});
    // A hold counts only while the deciding answer, the earliest issued at or after `at`, lists it.
    add({"HoldLiftedBeforeAt", "sig", "inter", false, nullptr,
         [](Env& e) {
             return Embedded{{}, {makeCrl(e.inter.get(), e.interKey.get(), -3 * 3600, e.sig.get()),
                                  makeCrl(e.inter.get(), e.interKey.get(), -30)}};
         },
         nullptr, -60, RS::good, "embedded", {"CRL"}});
    add({"HoldStillListed", "sig", "inter", false, nullptr,
         [](Env& e) {
             return Embedded{{}, {makeCrl(e.inter.get(), e.interKey.get(), -30, e.sig.get()),
                                  makeCrl(e.inter.get(), e.interKey.get(), -10)}};
         },
         nullptr, -60, RS::revoked, "embedded", {"CRL"}});
    add({"AnswerFromTheFuture", "sig", "inter", false, nullptr,
         [](Env& e) {
             return Embedded{{makeOcsp({e.sig.get(), e.inter.get(), e.inter.get(), e.interKey.get(), V_OCSP_CERTSTATUS_GOOD,
                                        3600, 7200})},
                             {}};
         },
         nullptr, -60, RS::unknown, "", {"mit Datum in der Zukunft"}});
    add({"ResponderDoesNotKnowIt", "sig", "inter", false, nullptr,
         [](Env& e) {
             return Embedded{{makeOcsp({e.sig.get(), e.inter.get(), e.inter.get(), e.interKey.get(),
                                        V_OCSP_CERTSTATUS_UNKNOWN})},
                             {}};
         },
         nullptr, -60, RS::unknown, "", {"kennt das Zertifikat nicht"}});
    return t;
}

class RevocationCases : public ::testing::TestWithParam<Case> {};

TEST_P(RevocationCases, Check) {
    const Case& c = GetParam();
    Env env;
    ASSERT_TRUE(env.ready()) << env.pki.log();
    const int64_t before = now();
    if (c.before) c.before(env);
    if (HasFatalFailure()) return;
    const int64_t after = now();

    qcms::RevocationSettings settings;
    settings.fetch = c.fetch;
    settings.timeoutSeconds = 5;
    qcms::RevocationChecker checker(settings);
    const Embedded material = c.embedded(env);
    checker.addEmbedded(material.ocsp, material.crls);
    X509* cert = env.cert(c.cert);
    X509* issuer = env.cert(c.issuer);
    const int64_t at = now() + c.atOffset;
    qcms::Revocation r = checker.check(cert, issuer, at);
    if (c.between) {
        ASSERT_EQ(r.state, c.state) << r.why;
        c.between(env);
        r = checker.check(cert, issuer, at);
    }

    EXPECT_EQ(static_cast<int>(r.state), static_cast<int>(c.state)) << r.why;
    EXPECT_EQ(r.source, c.source) << r.why;
    for (const std::string& part : c.whyHas) EXPECT_NE(r.why.find(part), std::string::npos) << part << " not in: " << r.why;
    if (c.state == RevocationState::unknown) {
        EXPECT_TRUE(r.ocsp.empty() && r.crl.empty());
        return;
    }
    // The answer that told it comes along whole, for a document's /DSS.
    const bool byOcsp = r.why == "OCSP";
    EXPECT_EQ(r.ocsp.empty(), !byOcsp);
    EXPECT_EQ(r.crl.empty(), byOcsp);
    if (c.revokedNow) {
        EXPECT_GE(r.revokedAt, before - 1);
        EXPECT_LE(r.revokedAt, after + 1);
    }
    if (c.state == RevocationState::good) {
        EXPECT_EQ(r.revokedAt, 0);
    }

    // What it returns is material for a later offline check, which comes to the same.
    qcms::RevocationChecker offline({5, false});
    offline.addEmbedded(byOcsp ? std::vector<Bytes>{r.ocsp} : std::vector<Bytes>{},
                        byOcsp ? std::vector<Bytes>{} : std::vector<Bytes>{r.crl});
    const qcms::Revocation again = offline.check(cert, issuer, at);
    EXPECT_EQ(static_cast<int>(again.state), static_cast<int>(c.state)) << again.why;
    EXPECT_EQ(again.source, "embedded");
    EXPECT_EQ(again.revokedAt, r.revokedAt);
}

INSTANTIATE_TEST_SUITE_P(Revocation, RevocationCases, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Addresses other than http and https are named, never asked; the issuer must have
// issued the certificate at all.
TEST(Revocation, ForeignAddressesAndWrongIssuer) {
    Env env;
    ASSERT_TRUE(env.ready()) << env.pki.log();
    Key k = testpki::ecKey();
    Cert odd = issue("Odd Addresses", k.get(), env.inter.get(), env.interKey.get(),
                     {{NID_info_access, "OCSP;URI:file:///etc/passwd"},
                      {NID_crl_distribution_points, "URI:ldap://ldap.example/cn=CRL,URI:ftp://ftp.example/x.crl"}});
    qcms::RevocationChecker checker({5, true});
    const qcms::Revocation r = checker.check(odd.get(), env.inter.get(), now());
    EXPECT_EQ(r.state, RevocationState::unknown);
    for (const char* part : {"OCSP file:///etc/passwd \xC3\xBC" "bergangen", "CRL ldap://ldap.example/cn=CRL \xC3\xBC" "bergangen",
                             "CRL ftp://ftp.example/x.crl \xC3\xBC" "bergangen"})
        EXPECT_NE(r.why.find(part), std::string::npos) << part << " not in: " << r.why;

    const qcms::Revocation wrong = checker.check(env.sig.get(), env.root.get(), now());
    EXPECT_EQ(wrong.state, RevocationState::unknown);
    EXPECT_NE(wrong.why.find("ist nicht von"), std::string::npos) << wrong.why;
}

// Garbage handed in as a document's material is dropped without harm.
TEST(Revocation, UnreadableEmbeddedMaterial) {
    Env env;
    ASSERT_TRUE(env.ready()) << env.pki.log();
    const Bytes good = makeOcsp({env.sig.get(), env.inter.get(), env.inter.get(), env.interKey.get()});
    Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    Bytes trailing = good;
    trailing.push_back(0);
    const Bytes refused = {0x30, 0x03, 0x0A, 0x01, 0x06};  // OCSPResponse, status unauthorized
    qcms::RevocationChecker checker({5, false});
    checker.addEmbedded({{}, truncated, trailing, refused}, {{}, truncated, Bytes(100, 0x30)});
    const qcms::Revocation r = checker.check(env.sig.get(), env.inter.get(), now());
    EXPECT_EQ(r.state, RevocationState::unknown) << r.why;
    EXPECT_NE(r.why.find("7 eingebettete Antworten unlesbar"), std::string::npos) << r.why;
}

// Answers one HTTP request on 127.0.0.1:port with body, whatever was asked: an old
// answer played back, which no real responder does.
class Replay {
public:
    Replay(int port, Bytes body) : body(std::move(body)) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        listening = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0;
        if (listening) worker = std::thread([this] { serve(); });
    }
    ~Replay() {
        if (worker.joinable()) worker.join();
        if (fd >= 0) close(fd);
    }
    bool ok() const { return listening; }

private:
    void serve() {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return;
        const int c = accept(fd, nullptr, nullptr);
        if (c < 0) return;
        std::string request;
        char buf[4096];
        size_t want = std::string::npos;
        while (request.size() < want && request.size() < 65536) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 5000) != 1) break;
            const ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
            const size_t end = request.find("\r\n\r\n");
            const size_t len = request.find("Content-Length: ");
            if (end != std::string::npos && len != std::string::npos && len < end)
                want = end + 4 + std::stoul(request.substr(len + 16));
        }
        std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: application/ocsp-response\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
        answer.append(body.begin(), body.end());
        if (write(c, answer.data(), answer.size()) < 0) {}
        close(c);
    }

    Bytes body;
    int fd = -1;
    bool listening = false;
    std::thread worker;
};

// A real answer of the responder, played back to a later request: its nonce is not the
// request's, so it is not believed, though its signature and certificate fit.
TEST(Revocation, ReplayedAnswerRefused) {
    Env env;
    ASSERT_TRUE(env.ready()) << env.pki.log();
    qcms::RevocationChecker first({5, true});
    const qcms::Revocation real = first.check(env.sig.get(), env.inter.get(), now() - 60);
    ASSERT_EQ(real.state, RevocationState::good) << real.why;
    ASSERT_FALSE(real.ocsp.empty());

    env.pki.stopOcsp();
    env.pki.stopCrl();
    const std::string url = env.pki.ocspUrl();
    Replay replay(std::atoi(url.c_str() + url.rfind(':') + 1), real.ocsp);
    ASSERT_TRUE(replay.ok());
    qcms::RevocationChecker second({5, true});
    const qcms::Revocation r = second.check(env.sig.get(), env.inter.get(), now() - 60);
    EXPECT_EQ(r.state, RevocationState::unknown);
    EXPECT_NE(r.why.find("Nonce"), std::string::npos) << r.why;
}

// The timestamp service's chain is the demo chain, so its tokens verify against it.
TEST(Revocation, TimestampServiceUnderTheDemoChain) {
    Env env;
    ASSERT_TRUE(env.ready()) << env.pki.log();
    qcms::TimestampClient client({env.pki.tsaUrl(), 10, {env.pki.tsaCaPath()}});
    Bytes token;
    std::string why;
    ASSERT_TRUE(client.requestToken({1, 2, 3}, token, why)) << why;
}

// Chains from a certificate up to a trusted root, each link verified.
TEST(Revocation, ChainOf) {
    Env env;
    ASSERT_TRUE(env.ready()) << env.pki.log();
    std::string why;
    Owned<X509_STORE, X509_STORE_free> all(qcms::loadCaStore({env.pki.casPath()}, why));
    Owned<X509_STORE, X509_STORE_free> rootOnly(qcms::loadCaStore({env.pki.rootPath()}, why));
    Owned<X509_STORE, X509_STORE_free> interOnly(qcms::loadCaStore({env.pki.certPath("inter")}, why));
    ASSERT_TRUE(all && rootOnly && interOnly) << why;
    Key k = testpki::ecKey();
    // Same name as the intermediate, another key: it issued nothing here.
    Cert twin = issue(X509_get_subject_name(env.inter.get()), k.get(), env.root.get(), k.get(),
                      {{NID_basic_constraints, "critical,CA:TRUE"}});
    Key other = testpki::ecKey();
    Cert strangeRoot = issue("Strange Root", other.get(), nullptr, other.get(), {{NID_basic_constraints, "critical,CA:TRUE"}});
    Cert strangeLeaf = issue("Strange Leaf", k.get(), strangeRoot.get(), other.get(), {});

    struct ChainCase {
        const char* name;
        X509* leaf;
        std::vector<X509*> candidates;
        X509_STORE* trusted;
        std::vector<X509*> want;  // empty: no chain
        const char* why;
    };
    const std::vector<ChainCase> table = {
        {"trusted intermediate", env.sig.get(), {}, all.get(), {env.sig.get(), env.inter.get(), env.root.get()}, ""},
        {"intermediate from the candidates", env.ekey.get(), {env.inter.get()}, rootOnly.get(),
         {env.ekey.get(), env.inter.get(), env.root.get()}, ""},
        {"a twin of the intermediate is passed over", env.sig.get(), {twin.get(), env.inter.get()}, rootOnly.get(),
         {env.sig.get(), env.inter.get(), env.root.get()}, ""},
        {"the root itself", env.root.get(), {}, rootOnly.get(), {env.root.get()}, ""},
        {"ends at the trusted intermediate", env.sig.get(), {env.root.get()}, interOnly.get(),
         {env.sig.get(), env.inter.get()}, ""},
        {"intermediate missing", env.sig.get(), {twin.get()}, rootOnly.get(), {}, "kein Aussteller f\xC3\xBCr"},
        {"untrusted root", strangeLeaf.get(), {strangeRoot.get()}, all.get(), {}, "dem nicht vertraut wird"},
    };
    for (const ChainCase& c : table) {
        SCOPED_TRACE(c.name);
        const std::vector<X509Holder> chain = qcms::chainOf(c.leaf, c.candidates, c.trusted, why);
        ASSERT_EQ(chain.size(), c.want.size()) << why;
        for (size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(X509_cmp(chain[i].get(), c.want[i]), 0) << i;
        if (c.want.empty()) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
}

} // namespace
