#pragma once
// Trusted lists (TS 119 612) made at test time and signed with Debian's xmlsec1.

#include "cms/TestPki.h"
#include "common/Process.h"
#include "common/TempDir.h"
#include "support/Base64.h"

#include <openssl/pem.h>

#include <ctime>
#include <string>
#include <vector>

namespace tlmaker {

inline std::string iso(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    gmtime_r(&tt, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

inline Tarvik::Bytes certDer(const X509* c) {
    unsigned char* der = nullptr;
    int n = i2d_X509(const_cast<X509*>(c), &der);
    Tarvik::Bytes b(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return b;
}

inline std::string certBase64(const X509* c) {
    std::string out;
    for (char ch : Tarvik::base64Encode(certDer(c)))
        if (ch != '\r' && ch != '\n') out += ch;
    return out;
}

struct State {
    std::string status;  // last part of the status URI
    int64_t since;
};

struct ServiceSpec {
    std::string type = "http://uri.etsi.org/TrstSvc/Svctype/CA/QC";
    std::string name = "Test Qualified CA";
    const X509* identity = nullptr;
    bool skiOnly = false;             // the identity as its subject key identifier only
    std::vector<State> states;        // oldest first; the last is the current one
    std::string extensions;           // Extension elements of the current state
    std::vector<std::string> additional;  // "ForeSignatures" …
};

struct ListSpec {
    std::string type = "http://uri.etsi.org/TrstSvc/TrustedList/TSLType/EUgeneric";
    std::string territory = "DE";
    int64_t issued = 0;
    int64_t nextUpdate = 0;
    std::vector<ServiceSpec> services;
    std::string pointers;  // OtherTSLPointer elements
    std::string reference = "";  // the signature's reference URI: "" the whole list, "#info" SchemeInformation only
    std::string outsideReference;  // a further reference to this URI (a file), when given
};

// Every state carries the service's extensions.
inline std::string stateXml(const ServiceSpec& s, const State& st) {
    std::string x;
    x += "<ServiceTypeIdentifier>" + s.type + "</ServiceTypeIdentifier>";
    x += "<ServiceName><Name xml:lang=\"en\">" + s.name + "</Name></ServiceName>";
    if (s.skiOnly) {
        const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(const_cast<X509*>(s.identity));
        const unsigned char* d = ski ? ASN1_STRING_get0_data(ski) : nullptr;
        std::string b64 = Tarvik::base64Encode(Tarvik::Bytes(d, d + (ski ? ASN1_STRING_length(ski) : 0)));
        x += "<ServiceDigitalIdentity><DigitalId><X509SKI>" + b64 + "</X509SKI></DigitalId></ServiceDigitalIdentity>";
    } else {
        x += "<ServiceDigitalIdentity><DigitalId><X509Certificate>" + certBase64(s.identity) +
             "</X509Certificate></DigitalId></ServiceDigitalIdentity>";
    }
    x += "<ServiceStatus>http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/" + st.status + "</ServiceStatus>";
    x += "<StatusStartingTime>" + iso(st.since) + "</StatusStartingTime>";
    std::string ext = s.extensions;
    for (const auto& a : s.additional)
        ext += "<Extension Critical=\"false\"><AdditionalServiceInformation><URI xml:lang=\"en\">"
               "http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/" + a + "</URI></AdditionalServiceInformation></Extension>";
    if (!ext.empty()) x += "<ServiceInformationExtensions>" + ext + "</ServiceInformationExtensions>";
    return x;
}

// A Qualifications extension: qualifiers applied to certificates with nonRepudiation,
// or to those carrying the policy OID when one is given.
inline std::string qualifications(const std::vector<std::string>& qualifiers, const std::string& policy = "") {
    std::string x = "<Extension Critical=\"true\"><Qualifications xmlns=\"http://uri.etsi.org/TrstSvc/SvcInfoExt/"
                    "eSigDir-1999-93-EC-TrustedList/#\"><QualificationElement><Qualifiers>";
    for (const auto& q : qualifiers)
        x += "<Qualifier uri=\"http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/" + q + "\"/>";
    x += "</Qualifiers><CriteriaList assert=\"atLeastOne\">";
    if (policy.empty())
        x += "<KeyUsage><KeyUsageBit name=\"nonRepudiation\">true</KeyUsageBit></KeyUsage>";
    else
        x += "<PolicySet><PolicyIdentifier><Identifier xmlns=\"http://uri.etsi.org/01903/v1.3.2#\">" + policy +
             "</Identifier></PolicyIdentifier></PolicySet>";
    x += "</CriteriaList></QualificationElement></Qualifications></Extension>";
    return x;
}

inline std::string pointer(const X509* signer, const std::string& territory, const std::string& location) {
    return "<OtherTSLPointer><ServiceDigitalIdentities><ServiceDigitalIdentity><DigitalId><X509Certificate>" +
           certBase64(signer) + "</X509Certificate></DigitalId></ServiceDigitalIdentity></ServiceDigitalIdentities>"
           "<TSLLocation>" + location + "</TSLLocation><AdditionalInformation><OtherInformation>"
           "<TSLType>http://uri.etsi.org/TrstSvc/TrustedList/TSLType/EUgeneric</TSLType></OtherInformation>"
           "<OtherInformation><SchemeTerritory>" + territory + "</SchemeTerritory></OtherInformation>"
           "</AdditionalInformation></OtherTSLPointer>";
}

inline std::string listXml(const ListSpec& l) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<TrustServiceStatusList xmlns=\"http://uri.etsi.org/02231/v2#\" "
                    "TSLTag=\"http://uri.etsi.org/19612/TSLTag\" Id=\"TrustServiceStatusList\">"
                    "<SchemeInformation Id=\"info\"><TSLVersionIdentifier>5</TSLVersionIdentifier>"
                    "<TSLSequenceNumber>7</TSLSequenceNumber><TSLType>" + l.type + "</TSLType>"
                    "<SchemeOperatorName><Name xml:lang=\"en\">Test Supervisory Body</Name></SchemeOperatorName>"
                    "<SchemeTerritory>" + l.territory + "</SchemeTerritory>";
    if (!l.pointers.empty()) x += "<PointersToOtherTSL>" + l.pointers + "</PointersToOtherTSL>";
    x += "<ListIssueDateTime>" + iso(l.issued) + "</ListIssueDateTime><NextUpdate><dateTime>" + iso(l.nextUpdate) +
         "</dateTime></NextUpdate></SchemeInformation>";
    if (!l.services.empty()) {
        x += "<TrustServiceProviderList><TrustServiceProvider><TSPInformation><TSPName><Name xml:lang=\"en\">"
             "Test Trust Services GmbH</Name></TSPName></TSPInformation><TSPServices>";
        for (const auto& s : l.services) {
            x += "<TSPService><ServiceInformation>" + stateXml(s, s.states.back()) + "</ServiceInformation>";
            if (s.states.size() > 1) {
                x += "<ServiceHistory>";
                for (size_t i = s.states.size() - 1; i-- > 0;)
                    x += "<ServiceHistoryInstance>" + stateXml(s, s.states[i]) + "</ServiceHistoryInstance>";
                x += "</ServiceHistory>";
            }
            x += "</TSPService>";
        }
        x += "</TSPServices></TrustServiceProvider></TrustServiceProviderList>";
    }
    x += "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"signature\"><ds:SignedInfo>"
         "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
         "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256\"/>"
         "<ds:Reference URI=\"" + l.reference + "\"><ds:Transforms>"
         "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
         "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms>"
         "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>";
    if (!l.outsideReference.empty())
        x += "<ds:Reference URI=\"" + l.outsideReference + "\"><ds:DigestMethod "
             "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>";
    x += "</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509Certificate/></ds:X509Data>"
         "</ds:KeyInfo></ds:Signature></TrustServiceStatusList>\n";
    return x;
}

// Signs the list with key (EC) through xmlsec1; empty when the program fails.
inline std::string sign(const std::string& xml, EVP_PKEY* key, const X509* cert, std::string* log = nullptr) {
    testutil::TempDir dir;
    testutil::spit(dir / "list.xml", xml);
    FILE* f = fopen((dir / "key.pem").c_str(), "w");
    if (!f) return std::string();
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    testutil::spit(dir / "cert.pem", testpki::pem(cert));
    auto r = testutil::runProcess({"xmlsec1", "--sign", "--privkey-pem", (dir / "key.pem") + "," + (dir / "cert.pem"),
                                   "--id-attr:Id", "http://uri.etsi.org/02231/v2#:SchemeInformation",
                                   "--id-attr:Id", "http://uri.etsi.org/02231/v2#:TrustServiceStatusList", "--output",
                                   dir / "signed.xml", dir / "list.xml"});
    if (log) *log = r.output;
    return r.status == 0 ? testutil::slurp(dir / "signed.xml") : std::string();
}

} // namespace tlmaker
