#include "cms/Qualification.h"

#include "cms/OpenSslOwned.h"
#include "cms/QcStatements.h"
#include "cms/SignerCheck.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <set>

namespace Tarvik {
namespace tl {
namespace {

// Before eIDAS applied (1 July 2016) a qualified certificate was one for e-signatures.
constexpr int64_t kEidasStart = 1467331200;

// Statuses that mean a service under supervision: "granted" since eIDAS, and the
// directive's names for the same before it.
bool grantedStatus(const std::string& s) {
    return s == "granted" || s == "undersupervision" || s == "supervisionincessation" || s == "accredited";
}

Bytes octets(const ASN1_OCTET_STRING* s) {
    if (!s) return Bytes();
    const unsigned char* d = ASN1_STRING_get0_data(s);
    return Bytes(d, d + ASN1_STRING_length(s));
}

Bytes subjectKeyId(const X509* c) { return octets(X509_get0_subject_key_id(const_cast<X509*>(c))); }

bool issuedBy(const X509* cert, const X509* issuerCert) {
    return X509_NAME_cmp(X509_get_subject_name(issuerCert), X509_get_issuer_name(cert)) == 0 &&
           X509_verify(const_cast<X509*>(cert), X509_get0_pubkey(issuerCert)) == 1;
}

// The certificate asked about, with what every identity is compared against computed once.
struct Asked {
    const X509* cert;
    const X509* issuer;  // or null
    unsigned long issuerHash;
    Bytes issuerSki;
    Asked(const X509* c, const X509* i)
        : cert(c), issuer(i), issuerHash(X509_NAME_hash_ex(X509_get_issuer_name(c), nullptr, nullptr, nullptr)),
          issuerSki(i ? subjectKeyId(i) : Bytes()) {}
};

// The identity names cert's issuer: its certificate carries the issuer's name and a key that
// verifies cert (so a re-issued CA certificate still matches), or its key identifier is that
// of the issuer given, whose key verifies cert. A key identifier alone proves nothing: anyone
// can write it into a certificate.
bool namesIssuerOf(const DigitalIdentity& id, const Asked& a) {
    if (id.parsed && id.subjectHash == a.issuerHash && issuedBy(a.cert, id.parsed.get())) return true;
    return !id.ski.empty() && a.issuer && id.ski == a.issuerSki && issuedBy(a.cert, a.issuer);
}

// The identity's certificate has the unit's key, or the identity names the unit's issuer.
bool namesUnit(const DigitalIdentity& id, const Asked& a) {
    if (id.parsed && EVP_PKEY_eq(X509_get0_pubkey(id.parsed.get()), X509_get0_pubkey(a.cert)) == 1) return true;
    return namesIssuerOf(id, a);
}

std::string oidText(const ASN1_OBJECT* o) {
    char buf[128];
    int n = OBJ_obj2txt(buf, sizeof buf, o, 1);
    return n > 0 && n < static_cast<int>(sizeof buf) ? std::string(buf) : std::string();
}

// What the criteria look at in a certificate.
struct CertFacts {
    uint32_t keyUsage = 0;
    std::set<std::string> policies, purposes, subjectAttributes;
    explicit CertFacts(const X509* c) {
        X509* x = const_cast<X509*>(c);
        if (X509_get_extension_flags(x) & EXFLAG_KUSAGE) keyUsage = X509_get_key_usage(x);
        if (auto* pols = static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(x, NID_certificate_policies, nullptr, nullptr))) {
            for (int i = 0; i < sk_POLICYINFO_num(pols); ++i) policies.insert(oidText(sk_POLICYINFO_value(pols, i)->policyid));
            CERTIFICATEPOLICIES_free(pols);
        }
        if (auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr))) {
            for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) purposes.insert(oidText(sk_ASN1_OBJECT_value(eku, i)));
            EXTENDED_KEY_USAGE_free(eku);
        }
        const X509_NAME* subject = X509_get_subject_name(x);
        for (int i = 0; i < X509_NAME_entry_count(subject); ++i)
            subjectAttributes.insert(oidText(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(subject, i))));
    }
};

bool keyUsageBit(const std::string& name, uint32_t& bit) {
    static const std::pair<const char*, uint32_t> bits[] = {
        {"digitalSignature", KU_DIGITAL_SIGNATURE}, {"nonRepudiation", KU_NON_REPUDIATION},
        {"contentCommitment", KU_NON_REPUDIATION}, {"keyEncipherment", KU_KEY_ENCIPHERMENT},
        {"dataEncipherment", KU_DATA_ENCIPHERMENT}, {"keyAgreement", KU_KEY_AGREEMENT},
        {"keyCertSign", KU_KEY_CERT_SIGN}, {"crlSign", KU_CRL_SIGN}, {"encipherOnly", KU_ENCIPHER_ONLY},
        {"decipherOnly", KU_DECIPHER_ONLY},
    };
    for (const auto& b : bits)
        if (name == b.first) {
            bit = b.second;
            return true;
        }
    return false;
}

bool allIn(const std::vector<std::string>& want, const std::set<std::string>& have) {
    return !want.empty() && std::all_of(want.begin(), want.end(), [&](const std::string& w) { return have.count(w) > 0; });
}

// Depth is bounded by the reader (kMaxCriteriaDepth).
bool matches(const Criteria& c, const CertFacts& f) {
    if (c.unknown) return false;
    std::vector<bool> items;
    for (const auto& ku : c.keyUsages) {
        bool ok = !ku.empty();
        for (const auto& b : ku) {
            uint32_t bit = 0;
            if (!keyUsageBit(b.first, bit) || ((f.keyUsage & bit) != 0) != b.second) ok = false;
        }
        items.push_back(ok);
    }
    for (const auto& p : c.policySets) items.push_back(allIn(p, f.policies));
    for (const auto& e : c.extendedKeyUsages) items.push_back(allIn(e, f.purposes));
    for (const auto& a : c.subjectAttributes) items.push_back(allIn(a, f.subjectAttributes));
    for (const auto& n : c.nested) items.push_back(matches(n, f));
    if (items.empty()) return false;
    switch (c.assert) {
    case Criteria::Assert::All: return std::all_of(items.begin(), items.end(), [](bool b) { return b; });
    case Criteria::Assert::AtLeastOne: return std::any_of(items.begin(), items.end(), [](bool b) { return b; });
    case Criteria::Assert::None: return std::none_of(items.begin(), items.end(), [](bool b) { return b; });
    }
    return false;
}

struct Found {
    const List* list = nullptr;
    const Service* service = nullptr;
    const ServiceState* state = nullptr;
};

template <typename Names>
Found findService(const std::vector<List>& lists, const char* type, int64_t t, Names names) {
    Found found;
    for (const List& l : lists) {
        if (l.listOfLists()) continue;
        for (const Service& s : l.services) {
            const ServiceState* st = s.at(t);
            if (!st || st->type != type) continue;
            if (!std::any_of(st->identities.begin(), st->identities.end(), names)) continue;
            // A usable one wins over another state of a service that names the same CA.
            auto usable = [](const ServiceState* x) { return grantedStatus(x->status) && !x->unknownCritical; };
            if (!found.state || (usable(st) && !usable(found.state))) found = {&l, &s, st};
        }
    }
    return found;
}

std::string serviceName(const Found& f) {
    std::string n = "„" + (f.state->name.empty() ? f.service->provider : f.state->name) + "“";
    if (!f.list->territory.empty()) n += " (" + f.list->territory + ")";
    return n;
}

bool has(const std::set<std::string>& s, std::initializer_list<const char*> any) {
    return std::any_of(any.begin(), any.end(), [&](const char* a) { return s.count(a) > 0; });
}

AtTime decide(const X509* cert, const X509* issuer, const std::vector<List>& lists, int64_t t, const QcStatements& qc,
              bool qcReadable, int64_t issued) {
    AtTime out;
    out.time = t;
    out.level = "AdES";
    const Asked asked(cert, issuer);
    Found f = findService(lists, kTypeCaQc, t, [&](const DigitalIdentity& id) { return namesIssuerOf(id, asked); });
    Step ca{"CA/QC", false, ""};
    if (!f.state) {
        ca.reason = "kein qualifizierter Zertifikatsdienst (CA/QC) der Vertrauenslisten nennt den Aussteller am " + qseal::cms::utcText(t);
    } else if (f.state->unknownCritical) {
        ca.reason = "der Dienst " + serviceName(f) + " hat eine unbekannte kritische Erweiterung";
    } else if (!grantedStatus(f.state->status)) {
        ca.reason = "der Dienst " + serviceName(f) + " hatte am " + qseal::cms::utcText(t) + " den Status „" + f.state->status + "“";
    } else {
        ca.yes = true;
        ca.reason = "der Dienst " + serviceName(f) + " war am " + qseal::cms::utcText(t) + " erteilt („" + f.state->status + "“)";
    }
    out.steps.push_back(ca);
    if (!ca.yes) return out;

    CertFacts facts(cert);
    std::set<std::string> q;
    for (const QualificationElement& e : f.state->qualifications)
        if (matches(e.criteria, facts)) q.insert(e.qualifiers.begin(), e.qualifiers.end());
    const std::string inCert = qcReadable ? "" : " (die QC-Angaben des Zertifikats sind unlesbar)";

    Step qualified{"qualifiziert", false, ""};
    if (has(q, {"NotQualified"}) && has(q, {"QCStatement"})) qualified.reason = "die Vertrauensliste widerspricht sich (QCStatement und NotQualified)";
    else if (has(q, {"NotQualified"})) qualified.reason = "die Vertrauensliste schließt das Zertifikat aus (NotQualified)";
    else if (has(q, {"QCStatement"})) qualified = {"qualifiziert", true, "die Vertrauensliste erklärt das Zertifikat für qualifiziert (QCStatement)"};
    else if (qc.compliance) qualified = {"qualifiziert", true, "das Zertifikat erklärt sich qualifiziert (QcCompliance)"};
    else qualified.reason = "weder das Zertifikat (QcCompliance) noch die Vertrauensliste erklären es für qualifiziert" + inCert;
    out.steps.push_back(qualified);

    Step qscd{"QSCD", false, ""};
    bool with = has(q, {"QCWithQSCD", "QCWithSSCD", "QCQSCDManagedOnBehalf"}), without = has(q, {"QCNoQSCD", "QCNoSSCD"});
    if (with && without) qscd.reason = "die Vertrauensliste widerspricht sich (mit und ohne QSCD)";
    else if (with) qscd = {"QSCD", true, "die Vertrauensliste nennt den Schlüssel in einer QSCD"};
    else if (without) qscd.reason = "die Vertrauensliste nennt den Schlüssel nicht in einer QSCD";
    else if (qc.sscd) qscd = {"QSCD", true, "das Zertifikat nennt den Schlüssel in einer QSCD (QcSSCD)"};
    else qscd.reason = "das Zertifikat nennt keine QSCD (QcSSCD)" + inCert;
    out.steps.push_back(qscd);

    Step esig{"für E-Signaturen", false, ""};
    const auto& info = f.state->additionalInformation;
    bool forSignatures = std::find(info.begin(), info.end(), "ForeSignatures") != info.end();
    bool forOthers = std::find(info.begin(), info.end(), "ForeSeals") != info.end() ||
                     std::find(info.begin(), info.end(), "ForWebSiteAuthentication") != info.end();
    if (has(q, {"QCForESig"}) && !has(q, {"QCForESeal", "QCForWSA", "QCForLegalPerson"}))
        esig = {"für E-Signaturen", true, "die Vertrauensliste nennt das Zertifikat für E-Signaturen (QCForESig)"};
    else if (has(q, {"QCForESig", "QCForESeal", "QCForWSA", "QCForLegalPerson"}))
        esig.reason = "die Vertrauensliste nennt das Zertifikat für Siegel oder Webseiten";
    else if (qc.hasType && qc.esign && !qc.eseal && !qc.web)
        esig = {"für E-Signaturen", true, "das Zertifikat ist für E-Signaturen (QcType esign)"};
    else if (qc.hasType)
        esig.reason = "das Zertifikat ist nicht allein für E-Signaturen (QcType)";
    else if (forSignatures && !forOthers)
        esig = {"für E-Signaturen", true, "der Dienst stellt Zertifikate für E-Signaturen aus (ForeSignatures)"};
    else if (!forSignatures && !forOthers && issued < kEidasStart)
        esig = {"für E-Signaturen", true, "vor eIDAS ausgestellt: ein qualifiziertes Zertifikat war eines für Signaturen"};
    else
        esig.reason = "weder Zertifikat (QcType) noch Dienst (ForeSignatures) nennen E-Signaturen allein";
    out.steps.push_back(esig);

    if (qualified.yes && esig.yes) out.level = qscd.yes ? "QES" : "AdES/QC";
    return out;
}

int rank(const std::string& level) { return level == "QES" ? 2 : level == "AdES/QC" ? 1 : 0; }

} // namespace

Qualification qualify(const std::vector<const X509*>& chain, const std::vector<List>& lists, int64_t provenTime) {
    Qualification out;
    out.level = "AdES";
    if (chain.empty() || !chain[0]) return out;
    const X509* cert = chain[0];
    const X509* issuer = chain.size() > 1 ? chain[1] : nullptr;
    QcStatements qc;
    bool readable = qcStatementsOf(cert, qc);
    int64_t issued = 0;
    asn1TimeSeconds(X509_get0_notBefore(cert), issued);
    out.issuance = decide(cert, issuer, lists, issued, qc, readable, issued);
    out.proven = decide(cert, issuer, lists, provenTime, qc, readable, issued);
    out.level = rank(out.issuance.level) <= rank(out.proven.level) ? out.issuance.level : out.proven.level;
    return out;
}

TimestampQualification qualifyTimestamp(const X509* tsa, const X509* issuer, const std::vector<List>& lists, int64_t time) {
    TimestampQualification out;
    if (!tsa) {
        out.reason = "kein Zertifikat des Zeitstempeldienstes";
        return out;
    }
    const Asked asked(tsa, issuer);
    Found f = findService(lists, kTypeQtst, time, [&](const DigitalIdentity& id) { return namesUnit(id, asked); });
    if (!f.state) {
        out.reason = "kein qualifizierter Zeitstempeldienst (TSA/QTST) der Vertrauenslisten nennt den Dienst am " + qseal::cms::utcText(time);
    } else if (f.state->unknownCritical) {
        out.reason = "der Zeitstempeldienst " + serviceName(f) + " hat eine unbekannte kritische Erweiterung";
    } else if (!grantedStatus(f.state->status)) {
        out.reason = "der Zeitstempeldienst " + serviceName(f) + " hatte am " + qseal::cms::utcText(time) + " den Status „" + f.state->status + "“";
    } else {
        out.qualified = true;
        out.reason = "qualifizierter Zeitstempel: der Dienst " + serviceName(f) + " war am " + qseal::cms::utcText(time) + " erteilt";
    }
    return out;
}

std::string levelText(const std::string& level) {
    if (level == "QES") return "Qualifizierte elektronische Signatur";
    if (level == "AdES/QC") return "Fortgeschrittene elektronische Signatur mit qualifiziertem Zertifikat";
    return "Fortgeschrittene elektronische Signatur";
}

} // namespace tl
} // namespace Tarvik
