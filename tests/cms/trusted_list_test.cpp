// Trusted lists the test makes and signs with xmlsec1, read and used for qualification.
#include "cms/Qualification.h"
#include "cms/QcStatements.h"
#include "cms/TrustedList.h"

#include "cms/TrustedListMaker.h"
#include "common/DemoToken.h"
#include "platform/confine/Confine.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace {
namespace tl = Tarvik::tl;
using tlmaker::ListSpec;
using tlmaker::ServiceSpec;

constexpr const char* kCompliance = "3008060604008E460101";
constexpr const char* kSscd = "3008060604008E460104";
constexpr const char* kEsign = "301306060400" "8E460106" "30090607" "04008E46010601";
constexpr const char* kQtst = "http://uri.etsi.org/TrstSvc/Svctype/TSA/QTST";

std::string qcStatements(std::initializer_list<const char*> parts) {
    std::string inner;
    for (const char* p : parts) inner += p;
    char len[8];
    snprintf(len, sizeof len, "%02X", static_cast<unsigned>(inner.size() / 2));
    return std::string("DER:30") + len + inner;
}

// Keys and certificates shared by every case: two list signers, a qualified CA with two
// holders (one with a QSCD, one without) and a time-stamping unit.
struct Pki {
    int64_t now = time(nullptr);
    testpki::Key listKey = testpki::ecKey(), otherKey = testpki::ecKey(), caKey = testpki::ecKey(),
                 holderKey = testpki::ecKey(), tsaKey = testpki::ecKey(), lotlKey = testpki::ecKey();
    testpki::Cert listCert, otherCert, lotlCert, ca, qes, noQscd, forged, tsa;
    Pki() {
        listCert = testpki::makeCert({"DE List Signer", -86400, 86400 * 30, false, {}, {}}, listKey.get(), nullptr, nullptr);
        otherCert = testpki::makeCert({"Other Signer", -86400, 86400 * 30, false, {}, {}}, otherKey.get(), nullptr, nullptr);
        lotlCert = testpki::makeCert({"EU LOTL Signer", -86400, 86400 * 30, false, {}, {}}, lotlKey.get(), nullptr, nullptr);
        ca = testpki::makeCert({"Qualified CA", -86400 * 400, 86400 * 400, true, {}, {{"subjectKeyIdentifier", "hash"}}},
                               caKey.get(), nullptr, nullptr);
        const testpki::CertSpec holder{"Erika Mustermann", -3600, 86400, false, {},
                                       {{"keyUsage", "critical,nonRepudiation"},
                                        {"authorityKeyIdentifier", "keyid:always"},
                                        {"1.3.6.1.5.5.7.1.3", qcStatements({kCompliance, kSscd, kEsign})}}};
        qes = testpki::makeCert(holder, holderKey.get(), ca.get(), caKey.get());
        // The CA's name and key identifier, signed by another key.
        forged = testpki::makeCert(holder, holderKey.get(), ca.get(), otherKey.get());
        noQscd = testpki::makeCert({"Max Mustermann", -3600, 86400, false, {},
                                    {{"keyUsage", "critical,nonRepudiation"},
                                     {"1.3.6.1.5.5.7.1.3", qcStatements({kCompliance, kEsign})}}},
                                   holderKey.get(), ca.get(), caKey.get());
        tsa = testpki::makeCert({"Test TSU", -86400, 86400 * 30, false, {}, {{"extendedKeyUsage", "critical,timeStamping"}}},
                                tsaKey.get(), ca.get(), caKey.get());
    }
};

Pki& pki() {
    static Pki p;
    return p;
}

ListSpec baseList() {
    ListSpec l;
    l.issued = pki().now - 86400;
    l.nextUpdate = pki().now + 86400 * 30;
    return l;
}

ServiceSpec caService(std::vector<tlmaker::State> states) {
    ServiceSpec s;
    s.identity = pki().ca.get();
    s.states = std::move(states);
    s.additional = {"ForeSignatures"};
    return s;
}

bool haveXmlsec() {
    if (testutil::haveProgram("xmlsec1")) return true;
    std::printf("NOTICE: xmlsec1 is not installed (Debian package xmlsec1); trusted-list cases skipped\n");
    return false;
}

tl::ReadResult readSigned(const ListSpec& l, EVP_PKEY* key, const X509* signedWith, const X509* expected,
                          const std::function<void(std::string&)>& change = nullptr) {
    std::string log;
    std::string signedXml = tlmaker::sign(tlmaker::listXml(l), key, signedWith, &log);
    EXPECT_FALSE(signedXml.empty()) << log;
    if (change) change(signedXml);
    return tl::read(reinterpret_cast<const unsigned char*>(signedXml.data()), signedXml.size(),
                    {tlmaker::certDer(expected)}, pki().now);
}

struct QualCase {
    const char* name;
    std::function<ListSpec()> list;
    const X509* cert;
    int64_t provenOffset;  // from now
    const char* level;
    const char* issuanceLevel;
    const char* reasonPart;  // found among the steps' reasons
};

TEST(TrustedList, QualificationOfSignersFromSignedLists) {
    if (!haveXmlsec()) GTEST_SKIP();
    const int64_t now = pki().now, year = 86400 * 365;
    const QualCase cases[] = {
        {"QES", [&] { ListSpec l = baseList(); l.services = {caService({{"granted", now - year}})}; return l; },
         pki().qes.get(), 0, "QES", "QES", "QcSSCD"},
        {"AdES/QC without a QSCD",
         [&] { ListSpec l = baseList(); l.services = {caService({{"granted", now - year}})}; return l; },
         pki().noQscd.get(), 0, "AdES/QC", "AdES/QC", "keine QSCD"},
        {"the list's qualifiers take the QSCD away",
         [&] {
             ListSpec l = baseList();
             l.services = {caService({{"granted", now - year}})};
             l.services[0].extensions = tlmaker::qualifications({"QCNoQSCD"});
             return l;
         },
         pki().qes.get(), 0, "AdES/QC", "AdES/QC", "nicht in einer QSCD"},
        {"qualifiers whose criteria the certificate misses do not apply",
         [&] {
             ListSpec l = baseList();
             l.services = {caService({{"granted", now - year}})};
             l.services[0].extensions = tlmaker::qualifications({"NotQualified"}, "1.2.3.4.5");
             return l;
         },
         pki().qes.get(), 0, "QES", "QES", "QcCompliance"},
        {"withdrawn before the certificate was issued",
         [&] { ListSpec l = baseList(); l.services = {caService({{"granted", now - year}, {"withdrawn", now - 7200}})}; return l; },
         pki().qes.get(), 0, "AdES", "AdES", "withdrawn"},
        {"withdrawn after issuance, before the proven time",
         [&] { ListSpec l = baseList(); l.services = {caService({{"granted", now - year}, {"withdrawn", now - 1800}})}; return l; },
         pki().qes.get(), 0, "AdES", "QES", "withdrawn"},
        {"withdrawn after the proven time",
         [&] { ListSpec l = baseList(); l.services = {caService({{"granted", now - year}, {"withdrawn", now - 1800}})}; return l; },
         pki().qes.get(), -2700, "QES", "QES", "erteilt"},
        {"the CA is not listed",
         [&] { ListSpec l = baseList(); ServiceSpec s = caService({{"granted", now - year}}); s.identity = pki().otherCert.get(); l.services = {s}; return l; },
         pki().qes.get(), 0, "AdES", "AdES", "nennt den Aussteller"},
        {"a list signed by reference to its Id",
         [&] { ListSpec l = baseList(); l.services = {caService({{"granted", now - year}})}; l.reference = "#TrustServiceStatusList"; return l; },
         pki().qes.get(), 0, "QES", "QES", "erteilt"},
        {"the CA listed by its key identifier",
         [&] { ListSpec l = baseList(); ServiceSpec s = caService({{"granted", now - year}}); s.skiOnly = true; l.services = {s}; return l; },
         pki().qes.get(), 0, "QES", "QES", "erteilt"},
        {"a certificate with the CA's name and key identifier but another key's signature",
         [&] { ListSpec l = baseList(); ServiceSpec s = caService({{"granted", now - year}}); s.skiOnly = true; l.services = {s}; return l; },
         pki().forged.get(), 0, "AdES", "AdES", "nennt den Aussteller"},
        {"the same forgery against the CA's certificate",
         [&] { ListSpec l = baseList(); l.services = {caService({{"granted", now - year}})}; return l; },
         pki().forged.get(), 0, "AdES", "AdES", "nennt den Aussteller"},
        {"a critical extension the reader does not know",
         [&] {
             ListSpec l = baseList();
             l.services = {caService({{"granted", now - year}})};
             l.services[0].extensions = "<Extension Critical=\"true\"><FutureThing xmlns=\"urn:x\"/></Extension>";
             return l;
         },
         pki().qes.get(), 0, "AdES", "AdES", "unbekannte kritische"},
    };
    for (const QualCase& c : cases) {
        SCOPED_TRACE(c.name);
        tl::ReadResult r = readSigned(c.list(), pki().listKey.get(), pki().listCert.get(), pki().listCert.get());
        ASSERT_TRUE(r.ok) << r.reason;
        tl::Qualification q = tl::qualify({c.cert, pki().ca.get()}, {r.list}, now + c.provenOffset);
        EXPECT_EQ(q.level, c.level);
        EXPECT_EQ(q.issuance.level, c.issuanceLevel);
        std::string reasons;
        for (const auto* at : {&q.issuance, &q.proven})
            for (const auto& s : at->steps) reasons += s.what + ": " + s.reason + "\n";
        EXPECT_NE(reasons.find(c.reasonPart), std::string::npos) << reasons;
    }
}

struct RefusalCase {
    const char* name;
    std::function<tl::ReadResult()> read;
    const char* reasonPart;
};

TEST(TrustedList, RefusesListsThatDoNotVerifyOrHaveExpired) {
    if (!haveXmlsec()) GTEST_SKIP();
    const int64_t now = pki().now;
    auto listed = [&] {
        ListSpec l = baseList();
        l.services = {caService({{"granted", now - 86400}})};
        return l;
    };
    const RefusalCase cases[] = {
        {"signed with another key",
         [&] { return readSigned(listed(), pki().otherKey.get(), pki().otherCert.get(), pki().listCert.get()); },
         "nicht mit dem Schlüssel"},
        {"changed after signing",
         [&] {
             return readSigned(listed(), pki().listKey.get(), pki().listCert.get(), pki().listCert.get(), [](std::string& x) {
                 size_t at = x.find("Svcstatus/granted");
                 x.replace(at, 17, "Svcstatus/grantex");
             });
         },
         "verändert"},
        {"expired",
         [&] {
             ListSpec l = listed();
             l.nextUpdate = now - 60;
             return readSigned(l, pki().listKey.get(), pki().listCert.get(), pki().listCert.get());
         },
         "abgelaufen"},
        {"signature over part of the list only",
         [&] {
             ListSpec l = listed();
             l.reference = "#info";
             return readSigned(l, pki().listKey.get(), pki().listCert.get(), pki().listCert.get());
         },
         "nicht die ganze Liste"},
        {"criteria nested deeper than the reader follows",
         [&] {
             ListSpec l = listed();
             std::string deep = "<KeyUsage><KeyUsageBit name=\"nonRepudiation\">true</KeyUsageBit></KeyUsage>";
             for (int i = 0; i < 12; ++i) deep = "<CriteriaList assert=\"all\">" + deep + "</CriteriaList>";
             l.services[0].extensions = "<Extension Critical=\"true\"><Qualifications><QualificationElement><Qualifiers>"
                                        "<Qualifier uri=\"x\"/></Qualifiers>" + deep + "</QualificationElement>"
                                        "</Qualifications></Extension>";
             return readSigned(l, pki().listKey.get(), pki().listCert.get(), pki().listCert.get());
         },
         "zu groß"},
        {"a reference to a file outside the list",
         [&] {
             testutil::TempDir dir;
             testutil::spit(dir / "outside.txt", "outside");
             ListSpec l = listed();
             l.outsideReference = "file://" + (dir / "outside.txt");
             return readSigned(l, pki().listKey.get(), pki().listCert.get(), pki().listCert.get());
         },
         "außerhalb"},
        {"signature moved into the list (wrapping)",
         [&] {
             return readSigned(listed(), pki().listKey.get(), pki().listCert.get(), pki().listCert.get(), [](std::string& x) {
                 size_t s = x.find("<ds:Signature"), e = x.find("</ds:Signature>") + 15;
                 std::string sig = x.substr(s, e - s);
                 x.erase(s, e - s);
                 x.insert(x.find("</SchemeInformation>"), sig);
             });
         },
         "nicht signiert"},
        {"a DTD with entities",
         [&] {
             std::string x = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]>"
                             "<TrustServiceStatusList xmlns=\"http://uri.etsi.org/02231/v2#\">&e;</TrustServiceStatusList>";
             return tl::read(reinterpret_cast<const unsigned char*>(x.data()), x.size(), {tlmaker::certDer(pki().listCert.get())}, now);
         },
         "DTD"},
        {"an Id given twice",
         [&] {
             return readSigned(listed(), pki().listKey.get(), pki().listCert.get(), pki().listCert.get(), [](std::string& x) {
                 x.replace(x.find("<TSLType>"), 9, "<TSLType Id=\"info\">");
             });
         },
         "doppelt"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        tl::ReadResult r = c.read();
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.reason.find(c.reasonPart), std::string::npos) << r.reason;
        EXPECT_TRUE(r.list.services.empty());
    }
}

TEST(TrustedList, ListOfListsNamesTheMemberStatesListAndItsSigner) {
    if (!haveXmlsec()) GTEST_SKIP();
    ListSpec lotl = baseList();
    lotl.type = tl::kListOfListsType;
    lotl.territory = "EU";
    lotl.pointers = tlmaker::pointer(pki().listCert.get(), "DE", "https://example.invalid/DE.xml");
    tl::ReadResult eu = readSigned(lotl, pki().lotlKey.get(), pki().lotlCert.get(), pki().lotlCert.get());
    ASSERT_TRUE(eu.ok) << eu.reason;
    EXPECT_TRUE(eu.list.listOfLists());
    ASSERT_EQ(eu.list.pointers.size(), 1u);
    const tl::Pointer& de = eu.list.pointers[0];
    EXPECT_EQ(de.territory, "DE");
    EXPECT_EQ(de.location, "https://example.invalid/DE.xml");
    ASSERT_EQ(de.signers.size(), 1u);

    // The member state's list, verified with the signer the list of lists names.
    ListSpec member = baseList();
    member.services = {caService({{"granted", pki().now - 86400 * 365}})};
    std::string signedXml = tlmaker::sign(tlmaker::listXml(member), pki().listKey.get(), pki().listCert.get());
    tl::ReadResult r = tl::read(reinterpret_cast<const unsigned char*>(signedXml.data()), signedXml.size(), de.signers,
                                pki().now);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.list.territory, "DE");
    EXPECT_EQ(tl::qualify({pki().qes.get(), pki().ca.get()}, {eu.list, r.list}, pki().now).level, "QES");
    // Another state's signer does not open it.
    tl::ReadResult wrong = tl::read(reinterpret_cast<const unsigned char*>(signedXml.data()), signedXml.size(),
                                    {tlmaker::certDer(pki().lotlCert.get())}, pki().now);
    EXPECT_FALSE(wrong.ok);
}

TEST(TrustedList, QualifiedAndOtherTimestampServices) {
    if (!haveXmlsec()) GTEST_SKIP();
    const int64_t now = pki().now;
    struct {
        const char* name;
        std::string type;
        const char* status;
        bool qualified;
    } cases[] = {
        {"granted qualified service", kQtst, "granted", true},
        {"a timestamp service that is not qualified", "http://uri.etsi.org/TrstSvc/Svctype/TSA", "granted", false},
        {"withdrawn qualified service", kQtst, "withdrawn", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListSpec l = baseList();
        ServiceSpec s;
        s.type = c.type;
        s.name = "Test TSA";
        s.identity = pki().tsa.get();
        s.states = {{c.status, now - 86400}};
        l.services = {s};
        tl::ReadResult r = readSigned(l, pki().listKey.get(), pki().listCert.get(), pki().listCert.get());
        ASSERT_TRUE(r.ok) << r.reason;
        tl::TimestampQualification q = tl::qualifyTimestamp(pki().tsa.get(), pki().ca.get(), {r.list}, now);
        EXPECT_EQ(q.qualified, c.qualified) << q.reason;
    }
}

testpki::Cert pemFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return testpki::Cert();
    X509* c = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    return testpki::Cert(c);
}

// The demo card's qualified certificate is a QES on the demo card's own trusted list; its
// advanced one is not.
TEST(TrustedList, DemoCardOnItsDemoList) {
    if (!haveXmlsec()) GTEST_SKIP();
    testutil::DemoToken card;
    ASSERT_TRUE(card.ok()) << card.log();
    std::string xml = testutil::slurp(card.dir() + "/trusted-list/demo-tl.xml");
    testpki::Cert signer = pemFile(card.dir() + "/trusted-list/signer.pem"), sig = pemFile(card.dir() + "/certs/sig.pem"),
                  ekey = pemFile(card.dir() + "/certs/ekey.pem"), inter = pemFile(card.dir() + "/certs/inter.pem");
    ASSERT_TRUE(signer && sig && ekey && inter);
    // The list was issued just now, after the shared keys were made.
    const int64_t now = time(nullptr);
    tl::ReadResult r = tl::read(reinterpret_cast<const unsigned char*>(xml.data()), xml.size(),
                                {tlmaker::certDer(signer.get())}, now);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(tl::qualify({sig.get(), inter.get()}, {r.list}, now).level, "QES");
    tl::Qualification advanced = tl::qualify({ekey.get(), inter.get()}, {r.list}, now);
    EXPECT_EQ(advanced.level, "AdES");
    EXPECT_TRUE(advanced.proven.steps.at(0).yes);  // its CA is listed, the certificate is not qualified
}

// The reader's process may open no file: a list read there, after the set-up, still verifies.
TEST(TrustedList, ReadAndQualifiedInsideTheConfinement) {
    if (!haveXmlsec()) GTEST_SKIP();
    ListSpec l = baseList();
    l.services = {caService({{"granted", pki().now - 86400}})};
    const std::string xml = tlmaker::sign(tlmaker::listXml(l), pki().listKey.get(), pki().listCert.get());
    const Tarvik::Bytes signer = tlmaker::certDer(pki().listCert.get());
    ASSERT_FALSE(xml.empty());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string why;
        if (!tl::initialise() || !Tarvik::platform::confine(Tarvik::platform::Confinement(), why)) _exit(2);
        tl::ReadResult r = tl::read(reinterpret_cast<const unsigned char*>(xml.data()), xml.size(), {signer}, pki().now);
        if (!r.ok) _exit(3);
        _exit(tl::qualify({pki().qes.get(), pki().ca.get()}, {r.list}, pki().now).level == "QES" ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not confined, 3: list refused, 4: not QES";
}

TEST(TrustedList, QcStatementsAndDateTimes) {
    Tarvik::QcStatements qc;
    ASSERT_TRUE(Tarvik::qcStatementsOf(pki().qes.get(), qc));
    EXPECT_TRUE(qc.present && qc.compliance && qc.sscd && qc.hasType && qc.esign && !qc.eseal);
    ASSERT_TRUE(Tarvik::qcStatementsOf(pki().tsa.get(), qc));
    EXPECT_FALSE(qc.present);
    testpki::Cert damaged = testpki::makeCert(
        {"Broken", -3600, 86400, false, {}, {{"1.3.6.1.5.5.7.1.3", "DER:3005300306"}}}, pki().holderKey.get(), nullptr, nullptr);
    EXPECT_FALSE(Tarvik::qcStatementsOf(damaged.get(), qc));

    int64_t t = 0;
    EXPECT_TRUE(tl::parseDateTime("2016-06-30T22:00:00Z", t));
    EXPECT_EQ(t, 1467324000);
    EXPECT_TRUE(tl::parseDateTime("2016-07-01T00:00:00.123+02:00", t));
    EXPECT_EQ(t, 1467324000);
    for (const char* bad : {"2016-06-30T22:00:00", "2016-13-01T00:00:00Z", "2016-06-30 22:00:00Z", "2016-06-30T22:00:00Zx", ""})
        EXPECT_FALSE(tl::parseDateTime(bad, t)) << bad;
}

} // namespace
