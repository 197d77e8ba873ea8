#include "cms/Revocation.h"

#include "cms/OpenSslOwned.h"
#include "cms/TrustStore.h"
#include "support/Format.h"
#include "support/Http.h"
#include "support/Log.h"
#include "support/Messages.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

namespace Tarvik {
namespace qseal {
namespace cms {

namespace {

using OcspResponse = Owned<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using OcspBasic = Owned<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using OcspRequest = Owned<OCSP_REQUEST, OCSP_REQUEST_free>;
using OcspCertId = Owned<OCSP_CERTID, OCSP_CERTID_free>;
using Crl = Owned<X509_CRL, X509_CRL_free>;
using IssuingDistPoint = Owned<ISSUING_DIST_POINT, ISSUING_DIST_POINT_free>;

// A thisUpdate further ahead of our clock than this is not believed.
constexpr int64_t kClockSkew = 300;
// Bounds on what one answer or certificate may make us look at.
constexpr int kMaxSingleResponses = 1000;
constexpr int kMaxResponderCerts = 16;
constexpr int kMaxCrlExtensions = 64;
constexpr int kMaxDistributionPoints = 8;
constexpr int kMaxNamesPerPoint = 8;
constexpr size_t kMaxUrlLength = 2048;
constexpr size_t kMaxEmbedded = 10000;
constexpr size_t kMaxCachedCertificates = 4096;
constexpr size_t kMaxChain = 16;
constexpr int kMaxTrusted = 10000;

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::string commonNameOf(const X509* c) {
    char buf[256] = {0};
    const X509_NAME* name = c ? X509_get_subject_name(c) : nullptr;
    if (name && X509_NAME_get_text_by_NID(const_cast<X509_NAME*>(name), NID_commonName, buf, sizeof buf) > 0)
        return buf;
    return tr("(Zertifikat ohne Namen)");
}

Bytes sha256Of(const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr) != 1) return {};
    out.resize(n);
    return out;
}

Bytes derOf(OCSP_REQUEST* req) {
    unsigned char* der = nullptr;
    const int n = i2d_OCSP_REQUEST(req, &der);
    Bytes out;
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    return out;
}

bool timeOf(const ASN1_TIME* t, int64_t& out) { return t && asn1TimeToEpoch(t, out); }

// What one answer says about one certificate at one time.
struct Verdict {
    enum Kind { notAbout, refused, notCovering, unknownStatus, good, revoked } kind = notAbout;
    std::string why;        // for refused, notCovering, unknownStatus
    int64_t revokedAt = 0;
    int64_t thisUpdate = 0;  // when the answer was issued
    bool hold = false;       // revoked: only on hold
    bool decisive() const { return kind == good || kind == revoked; }
};

std::string timeText(int64_t t) {
    char buf[32];
    const time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    if (!gmtime_r(&tt, &tm) || strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0) return std::to_string(t);
    return buf;
}

// The time rules shared by OCSP and CRLs; kind good or revoked comes in, the verdict goes out.
Verdict judgeTimes(Verdict v, int64_t thisUpdate, bool hasNext, int64_t nextUpdate, int64_t at, bool onHold,
                   const char* what, bool windowed) {
    if (thisUpdate > nowSeconds() + kClockSkew) {
        v.kind = Verdict::refused;
        v.why = fmt(tr("%s mit Datum in der Zukunft (%s)"), what, timeText(thisUpdate).c_str());
        return v;
    }
    if (hasNext && nextUpdate < thisUpdate) {
        v.kind = Verdict::refused;
        v.why = fmt(tr("%s, deren n\xC3\xA4" "chste Aktualisierung vor ihrer eigenen liegt"), what);
        return v;
    }
    v.thisUpdate = thisUpdate;
    v.hold = v.kind == Verdict::revoked && onHold;
    // A revocation stands for good once issued; only a hold can be lifted later.
    if (v.kind == Verdict::revoked && !onHold) return v;
    // A good answer, or a hold, tells the status at `at` only when issued at or after it (a
    // freshness of zero): what was good before proves nothing about later.
    if (thisUpdate >= at || (windowed && hasNext && thisUpdate <= at && at <= nextUpdate)) return v;
    v.kind = Verdict::notCovering;
    v.why = fmt(tr("%s vom %s ist vor %s ausgestellt und belegt nichts \xC3\xBC" "ber diesen Zeitpunkt"), what,
                timeText(thisUpdate).c_str(), timeText(at).c_str());
    return v;
}

// ---------------------------------------------------------------- OCSP

struct ParsedOcsp {
    Bytes der;
    OcspBasic basic;
};

bool parseOcsp(const Bytes& der, ParsedOcsp& out, std::string& why) {
    if (der.empty() || der.size() > kMaxOcspResponseBytes) {
        why = der.empty() ? tr("leere OCSP-Antwort") : tr("OCSP-Antwort zu gro\xC3\x9F");
        return false;
    }
    const unsigned char* p = der.data();
    OcspResponse resp(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())));
    if (!resp || p != der.data() + der.size()) {
        ERR_clear_error();
        why = tr("die Antwort ist keine OCSP-Antwort");
        return false;
    }
    const int status = OCSP_response_status(resp.get());
    if (status != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
        why = fmt(tr("der OCSP-Dienst lehnt ab (Status %d)"), status);
        return false;
    }
    out.basic.reset(OCSP_response_get1_basic(resp.get()));
    if (!out.basic) {
        ERR_clear_error();
        why = tr("die OCSP-Antwort enth\xC3\xA4lt keine BasicOCSPResponse");
        return false;
    }
    out.der = der;
    return true;
}

// A delegated responder: issued and signed by the issuer, marked for OCSP signing, valid
// when it answered.
bool delegatedResponder(X509* cand, X509* issuer, int64_t producedAt) {
    if (X509_check_issued(issuer, cand) != X509_V_OK) return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    if (!key || X509_verify(cand, key) != 1) return false;
    const uint32_t flags = X509_get_extension_flags(cand);
    if (flags & EXFLAG_INVALID) return false;
    if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(cand) & XKU_OCSP_SIGN)) return false;
    int64_t from = 0, until = 0;
    return timeOf(X509_get0_notBefore(cand), from) && timeOf(X509_get0_notAfter(cand), until) && from <= producedAt &&
           producedAt <= until;
}

// The signature of the basic response verifies with signer's key, and the response names it.
bool signedBy(OCSP_BASICRESP* basic, X509* signer) {
    STACK_OF(X509)* one = sk_X509_new_null();
    if (!one || !sk_X509_push(one, signer)) {
        sk_X509_free(one);
        return false;
    }
    // Only this certificate, no chain: who may sign is decided here, not by a store.
    const bool ok = OCSP_basic_verify(basic, one, nullptr, OCSP_NOINTERN | OCSP_NOVERIFY) == 1;
    sk_X509_free(one);
    ERR_clear_error();
    return ok;
}

// The single response about cert; null when the answer speaks of other certificates only.
OCSP_SINGLERESP* singleFor(OCSP_BASICRESP* basic, X509* cert, X509* issuer) {
    const int n = std::min(OCSP_resp_count(basic), kMaxSingleResponses);
    for (int i = 0; i < n; ++i) {
        OCSP_SINGLERESP* single = OCSP_resp_get0(basic, i);
        const OCSP_CERTID* id = single ? OCSP_SINGLERESP_get0_id(single) : nullptr;
        ASN1_OBJECT* alg = nullptr;
        if (!id || OCSP_id_get0_info(nullptr, &alg, nullptr, nullptr, const_cast<OCSP_CERTID*>(id)) != 1 || !alg)
            continue;
        // The responder may hash with another algorithm than we asked with.
        const EVP_MD* md = EVP_get_digestbyobj(alg);
        OcspCertId mine(md ? OCSP_cert_to_id(md, cert, issuer) : nullptr);
        if (mine && OCSP_id_cmp(mine.get(), id) == 0) return single;
    }
    ERR_clear_error();
    return nullptr;
}

// nonceOf: the request a fetched answer must carry the nonce of; null for embedded ones.
Verdict judgeOcsp(const ParsedOcsp& r, X509* cert, X509* issuer, int64_t at, OCSP_REQUEST* nonceOf, bool windowed) {
    Verdict v;
    OCSP_BASICRESP* basic = r.basic.get();
    OCSP_SINGLERESP* single = singleFor(basic, cert, issuer);
    if (!single) {
        v.why = tr("OCSP-Antwort \xC3\xBC" "ber ein anderes Zertifikat");
        return v;
    }
    v.kind = Verdict::refused;
    int64_t producedAt = 0;
    if (!timeOf(OCSP_resp_get0_produced_at(basic), producedAt)) {
        v.why = tr("OCSP-Antwort ohne lesbares producedAt");
        return v;
    }
    bool signedOk = signedBy(basic, issuer);
    if (!signedOk) {
        const STACK_OF(X509)* certs = OCSP_resp_get0_certs(basic);
        const int n = certs ? std::min(sk_X509_num(certs), kMaxResponderCerts) : 0;
        for (int i = 0; i < n && !signedOk; ++i) {
            X509* cand = sk_X509_value(certs, i);
            signedOk = cand && delegatedResponder(cand, issuer, producedAt) && signedBy(basic, cand);
        }
    }
    if (!signedOk) {
        v.why = tr("OCSP-Antwort weder vom Aussteller noch von einem von ihm beauftragten Dienst signiert");
        return v;
    }
    if (nonceOf && OCSP_check_nonce(nonceOf, basic) != 1) {
        ERR_clear_error();
        v.why = tr("OCSP-Antwort geh\xC3\xB6rt nicht zu unserer Anfrage (Nonce fehlt oder ist anders)");
        return v;
    }
    int reason = -1;
    ASN1_GENERALIZEDTIME *revoked = nullptr, *thisUpd = nullptr, *nextUpd = nullptr;
    const int status = OCSP_single_get0_status(single, &reason, &revoked, &thisUpd, &nextUpd);
    int64_t thisUpdate = 0, nextUpdate = 0;
    if (!timeOf(thisUpd, thisUpdate) || (nextUpd && !timeOf(nextUpd, nextUpdate))) {
        v.why = tr("OCSP-Antwort mit unlesbaren Aktualisierungszeiten");
        return v;
    }
    if (status == V_OCSP_CERTSTATUS_GOOD) {
        v.kind = Verdict::good;
    } else if (status == V_OCSP_CERTSTATUS_REVOKED) {
        if (!timeOf(revoked, v.revokedAt)) {
            v.why = tr("OCSP-Antwort mit unlesbarer Sperrzeit");
            return v;
        }
        v.kind = Verdict::revoked;
    } else {
        v.kind = Verdict::unknownStatus;
        v.why = tr("der OCSP-Dienst kennt das Zertifikat nicht");
        return v;
    }
    return judgeTimes(v, thisUpdate, nextUpd != nullptr, nextUpdate, at, reason == OCSP_REVOKED_STATUS_CERTIFICATEHOLD,
                      tr("OCSP-Antwort"), windowed);
}

// ---------------------------------------------------------------- CRLs

struct ParsedCrl {
    Bytes der;
    Crl crl;
};

bool parseCrl(const Bytes& der, ParsedCrl& out, std::string& why) {
    if (der.empty() || der.size() > kMaxCrlBytes) {
        why = der.empty() ? tr("leere CRL") : tr("CRL zu gro\xC3\x9F");
        return false;
    }
    const unsigned char* p = der.data();
    out.crl.reset(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
    if (!out.crl || p != der.data() + der.size()) {
        ERR_clear_error();
        out.crl.reset();
        why = tr("die Antwort ist keine CRL (DER)");
        return false;
    }
    out.der = der;
    return true;
}

Verdict judgeCrl(const ParsedCrl& r, X509* cert, X509* issuer, int64_t at, bool windowed) {
    Verdict v;
    X509_CRL* crl = r.crl.get();
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(cert)) != 0) {
        v.why = tr("CRL eines anderen Ausstellers");
        return v;
    }
    const bool isCa = X509_check_ca(cert) != 0;
    int crit = 0;
    IssuingDistPoint idp(static_cast<ISSUING_DIST_POINT*>(X509_CRL_get_ext_d2i(crl, NID_issuing_distribution_point, &crit, nullptr)));
    if (idp && ((idp->onlyuser > 0 && isCa) || (idp->onlyCA > 0 && !isCa))) {
        v.why = tr("CRL f\xC3\xBCr eine andere Art von Zertifikaten");
        return v;
    }
    v.kind = Verdict::refused;
    if (!idp && crit != -1) {
        ERR_clear_error();
        v.why = tr("CRL mit unlesbarem issuingDistributionPoint");
        return v;
    }
    // Partial and delta CRLs do not tell that a certificate missing from them is good.
    if (idp && (idp->onlysomereasons || idp->indirectCRL > 0 || idp->onlyattr > 0)) {
        v.why = tr("CRL nur f\xC3\xBCr einige Sperrgr\xC3\xBCnde oder andere Aussteller");
        return v;
    }
    const int extensions = X509_CRL_get_ext_count(crl);
    if (extensions > kMaxCrlExtensions) {
        v.why = tr("CRL mit zu vielen Erweiterungen");
        return v;
    }
    for (int i = 0; i < extensions; ++i) {
        X509_EXTENSION* ext = X509_CRL_get_ext(crl, i);
        const int nid = ext ? OBJ_obj2nid(X509_EXTENSION_get_object(ext)) : NID_undef;
        if (nid == NID_delta_crl) {
            v.why = tr("Delta-CRL");
            return v;
        }
        if (ext && X509_EXTENSION_get_critical(ext) && nid != NID_issuing_distribution_point) {
            v.why = tr("CRL mit unbekannter kritischer Erweiterung");
            return v;
        }
    }
    if ((X509_get_extension_flags(issuer) & EXFLAG_KUSAGE) && !(X509_get_key_usage(issuer) & KU_CRL_SIGN)) {
        v.why = tr("CRL eines Ausstellers, dessen Schl\xC3\xBCssel keine CRLs signieren darf");
        return v;
    }
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    if (!key || X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) != 0 ||
        X509_CRL_verify(crl, key) != 1) {
        ERR_clear_error();
        v.why = tr("CRL nicht vom Aussteller signiert");
        return v;
    }
    int64_t thisUpdate = 0, nextUpdate = 0;
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    if (!timeOf(X509_CRL_get0_lastUpdate(crl), thisUpdate) || (next && !timeOf(next, nextUpdate))) {
        v.why = tr("CRL mit unlesbaren Aktualisierungszeiten");
        return v;
    }
    X509_REVOKED* entry = nullptr;
    // 2: an entry lifting a hold (removeFromCRL), which says the certificate is good again.
    const int found = X509_CRL_get0_by_serial(crl, &entry, X509_get0_serialNumber(cert));
    bool onHold = false;
    if (found == 1 && entry) {
        if (!timeOf(X509_REVOKED_get0_revocationDate(entry), v.revokedAt)) {
            v.why = tr("CRL-Eintrag mit unlesbarem Sperrdatum");
            return v;
        }
        ASN1_ENUMERATED* reason =
            static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr));
        onHold = reason && ASN1_ENUMERATED_get(reason) == CRL_REASON_CERTIFICATE_HOLD;
        ASN1_ENUMERATED_free(reason);
        v.kind = Verdict::revoked;
    } else {
        v.kind = Verdict::good;
    }
    ERR_clear_error();
    return judgeTimes(v, thisUpdate, next != nullptr, nextUpdate, at, onHold, tr("CRL"), windowed);
}

// ---------------------------------------------------------------- addresses

bool isWebUrl(const std::string& url) {
    std::string lower;
    for (size_t i = 0; i < url.size() && i < 8; ++i) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
    if (url.size() > kMaxUrlLength) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7F) return false;
    return lower.compare(0, 7, "http://") == 0 || lower.compare(0, 8, "https://") == 0;
}

std::string shown(const std::string& url) {
    std::string out;
    for (size_t i = 0; i < url.size() && i < 200; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        out += (c < 0x20 || c >= 0x7F) ? '?' : static_cast<char>(c);
    }
    return url.size() > 200 ? out + "..." : out;
}

std::vector<std::string> ocspUrls(X509* cert) {
    std::vector<std::string> out;
    STACK_OF(OPENSSL_STRING)* list = X509_get1_ocsp(cert);
    const int n = list ? std::min(sk_OPENSSL_STRING_num(list), kMaxDistributionPoints) : 0;
    for (int i = 0; i < n; ++i)
        if (const char* s = sk_OPENSSL_STRING_value(list, i)) out.emplace_back(s);
    X509_email_free(list);
    ERR_clear_error();
    return out;
}

std::vector<std::string> crlUrls(X509* cert) {
    std::vector<std::string> out;
    STACK_OF(DIST_POINT)* points =
        static_cast<STACK_OF(DIST_POINT)*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
    const int n = points ? std::min(sk_DIST_POINT_num(points), kMaxDistributionPoints) : 0;
    for (int i = 0; i < n; ++i) {
        const DIST_POINT* dp = sk_DIST_POINT_value(points, i);
        // Only full names; a name relative to the issuer's is no address to fetch.
        if (!dp || !dp->distpoint || dp->distpoint->type != 0) continue;
        const GENERAL_NAMES* names = dp->distpoint->name.fullname;
        const int m = names ? std::min(sk_GENERAL_NAME_num(names), kMaxNamesPerPoint) : 0;
        for (int j = 0; j < m; ++j) {
            const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, j);
            if (!gn || gn->type != GEN_URI) continue;
            const ASN1_IA5STRING* uri = gn->d.uniformResourceIdentifier;
            out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                             static_cast<size_t>(ASN1_STRING_length(uri)));
        }
    }
    CRL_DIST_POINTS_free(points);
    ERR_clear_error();
    return out;
}

void addNote(std::string& notes, const std::string& note) {
    // A document full of misfitting answers must not make a why of megabytes.
    constexpr size_t kMaxNotes = 4000;
    static const std::string more = "; ...";
    if (note.empty() || (notes.size() >= more.size() && notes.compare(notes.size() - more.size(), more.size(), more) == 0))
        return;
    if (notes.size() + note.size() > kMaxNotes) {
        notes += more;
        return;
    }
    if (!notes.empty()) notes += "; ";
    notes += note;
}

} // namespace

// ---------------------------------------------------------------- the checker

struct RevocationChecker::State {
    std::vector<ParsedOcsp> ocsp;
    std::vector<ParsedCrl> crls;
    size_t unreadable = 0;

    // What fetching gave for one certificate.
    struct Fetched {
        bool ocspTried = false, crlTried = false;
        int64_t newestOcsp = 0;            // when the newest kept answer was produced; 0 none
        std::vector<ParsedOcsp> ocsp;      // passed signature and nonce when fetched
        std::vector<std::string> crlUrls;  // keys of crlByUrl
        std::string notes;                 // what failed, for why
    };
    std::map<Bytes, Fetched> fetched;  // by SHA-256 of certificate and issuer
    struct CrlDownload {
        ParsedCrl crl;
        std::string error;  // empty when crl holds one
    };
    std::map<std::string, CrlDownload> crlByUrl;
};

RevocationChecker::RevocationChecker(RevocationSettings s) : settings(s), state(new State) {}
RevocationChecker::~RevocationChecker() = default;

void RevocationChecker::addEmbedded(const std::vector<Bytes>& ocspResponses, const std::vector<Bytes>& crls) {
    for (const Bytes& der : ocspResponses) {
        if (state->ocsp.size() >= kMaxEmbedded) break;
        ParsedOcsp p;
        std::string why;
        if (parseOcsp(der, p, why)) state->ocsp.push_back(std::move(p));
        else ++state->unreadable;
    }
    for (const Bytes& der : crls) {
        if (state->crls.size() >= kMaxEmbedded) break;
        ParsedCrl p;
        std::string why;
        if (parseCrl(der, p, why)) state->crls.push_back(std::move(p));
        else ++state->unreadable;
    }
}

namespace {

Revocation decided(const Verdict& v, const char* source, const ParsedOcsp* ocsp, const ParsedCrl* crl) {
    Revocation r;
    r.state = v.kind == Verdict::revoked ? RevocationState::revoked : RevocationState::good;
    r.revokedAt = v.kind == Verdict::revoked ? v.revokedAt : 0;
    r.source = source;
    r.why = ocsp ? "OCSP" : "CRL";
    if (ocsp) r.ocsp = ocsp->der;
    if (crl) r.crl = crl->der;
    return r;
}

// Collects why an answer about the certificate did not decide; answers about others stay silent.
void noteRefusal(const Verdict& v, std::string& notes, const std::string& where) {
    if (v.kind != Verdict::notAbout && !v.decisive()) addNote(notes, where + v.why);
}

} // namespace

Revocation RevocationChecker::check(X509* cert, X509* issuer, int64_t at, bool windowed) {
    Revocation result;
    if (!cert || !issuer) {
        result.why = tr("kein Zertifikat oder kein Aussteller angegeben");
        return result;
    }
    const std::string name = commonNameOf(cert);
    if (X509_check_issued(issuer, cert) != X509_V_OK) {
        ERR_clear_error();
        result.why = fmt(tr("\xE2\x80\x9E%s\xE2\x80\x9C ist nicht von \xE2\x80\x9E%s\xE2\x80\x9C ausgestellt"), name.c_str(), commonNameOf(issuer).c_str());
        return result;
    }
    std::string notes;

    // Embedded: a revocation (not a hold) outweighs every good answer; otherwise the earliest
    // answer issued at or after `at` decides, a hold only while that answer lists it (OCSP
    // before CRLs at the same time).
    {
        const ParsedOcsp* decidingOcsp = nullptr;
        const ParsedCrl* decidingCrl = nullptr;
        Verdict deciding;
        auto consider = [&](const Verdict& v, const ParsedOcsp* o, const ParsedCrl* c) {
            if (!v.decisive() || ((decidingOcsp || decidingCrl) && v.thisUpdate >= deciding.thisUpdate)) return;
            deciding = v;
            decidingOcsp = o;
            decidingCrl = c;
        };
        for (const ParsedOcsp& p : state->ocsp) {
            const Verdict v = judgeOcsp(p, cert, issuer, at, nullptr, windowed);
            if (v.kind == Verdict::revoked && !v.hold) return decided(v, "embedded", &p, nullptr);
            consider(v, &p, nullptr);
            noteRefusal(v, notes, tr("eingebettet: "));
        }
        for (const ParsedCrl& p : state->crls) {
            const Verdict v = judgeCrl(p, cert, issuer, at, windowed);
            if (v.kind == Verdict::revoked && !v.hold) return decided(v, "embedded", nullptr, &p);
            consider(v, nullptr, &p);
            noteRefusal(v, notes, tr("eingebettet: "));
        }
        if (decidingOcsp || decidingCrl) return decided(deciding, "embedded", decidingOcsp, decidingCrl);
        if (notes.empty()) addNote(notes, tr("nichts Eingebettetes betrifft es"));
        if (state->unreadable) addNote(notes, fmt(trn("%zu eingebettete Antwort unlesbar", "%zu eingebettete Antworten unlesbar", state->unreadable), state->unreadable));
    }
    if (!settings.fetch) {
        addNote(notes, tr("Abrufen ist aus"));
        result.why = name + ": " + notes;
        return result;
    }

    const Bytes key = [&] {
        Bytes both = certificateDer(cert);
        const Bytes i = certificateDer(issuer);
        both.insert(both.end(), i.begin(), i.end());
        return sha256Of(both);
    }();
    // A run over very many certificates starts its cache afresh rather than grow without end.
    if ((state->fetched.size() >= kMaxCachedCertificates && !state->fetched.count(key)) ||
        state->crlByUrl.size() >= kMaxCachedCertificates) {
        state->fetched.clear();
        state->crlByUrl.clear();
    }
    State::Fetched& f = state->fetched[key];

    // Answers fetched for an earlier document first.
    for (const ParsedOcsp& p : f.ocsp) {
        const Verdict v = judgeOcsp(p, cert, issuer, at, nullptr, windowed);
        if (v.decisive()) return decided(v, "fetched", &p, nullptr);
    }
    // Asked again when every answer it gave is older than `at` (a later document's time).
    if (!f.ocspTried || (f.newestOcsp > 0 && f.newestOcsp < at)) {
        f.ocspTried = true;
        f.newestOcsp = 0;
        size_t asked = 0;
        const std::vector<std::string> urls = ocspUrls(cert);
        if (urls.empty()) addNote(f.notes, tr("keine OCSP-Adresse"));
        for (const std::string& url : urls) {
            if (!isWebUrl(url)) {
                addNote(f.notes, fmt(tr("OCSP %s \xC3\xBC" "bergangen (nur http und https)"), shown(url).c_str()));
                continue;
            }
            if (asked++ >= kMaxUrlsPerKind) break;
            OcspRequest req(OCSP_REQUEST_new());
            OcspCertId id(OCSP_cert_to_id(EVP_sha1(), cert, issuer));
            bool built = req && id && OCSP_request_add0_id(req.get(), id.get()) != nullptr;
            if (built) id.release();  // the request owns it now
            if (!built || OCSP_request_add1_nonce(req.get(), nullptr, -1) != 1) {
                ERR_clear_error();
                addNote(f.notes, tr("OCSP-Anfrage nicht erstellbar"));
                break;
            }
            HttpPost post;
            post.url = url;
            post.contentType = "application/ocsp-request";
            post.body = derOf(req.get());
            post.timeoutSeconds = settings.timeoutSeconds;
            post.maxResponse = kMaxOcspResponseBytes;
            Bytes answer;
            std::string why;
            ParsedOcsp p;
            Verdict v;
            if (!httpPost(post, answer, why) || !parseOcsp(answer, p, why)) {
                v.kind = Verdict::refused;
                v.why = why;
            } else {
                v = judgeOcsp(p, cert, issuer, at, req.get(), windowed);
            }
            const bool kept = v.decisive() || v.kind == Verdict::notCovering;
            theLog << logMessage << "Revocation: OCSP " << shown(url) << " for " << name << ": "
                   << (v.decisive() ? (v.kind == Verdict::good ? "good" : "revoked") : v.why) << logEnd;
            if (v.kind == Verdict::notAbout) v.kind = Verdict::refused;
            // Kept answers are judged afresh for each time below.
            if (!kept) noteRefusal(v, f.notes, "OCSP " + shown(url) + ": ");
            if (kept) {
                f.ocsp.push_back(std::move(p));
                int64_t produced = 0;
                if (timeOf(OCSP_resp_get0_produced_at(f.ocsp.back().basic.get()), produced))
                    f.newestOcsp = std::max(f.newestOcsp, produced);
                // Only the newest few answers are kept per certificate.
                if (f.ocsp.size() > 4) f.ocsp.erase(f.ocsp.begin());
            }
            if (v.decisive()) return decided(v, "fetched", &f.ocsp.back(), nullptr);
        }
    }

    auto judgeUrl = [&](const std::string& url, Revocation& out) {
        const auto it = state->crlByUrl.find(url);
        if (it == state->crlByUrl.end() || !it->second.error.empty() || !it->second.crl.crl) return false;
        const State::CrlDownload& d = it->second;
        const Verdict v = judgeCrl(d.crl, cert, issuer, at, windowed);
        if (v.decisive()) {
            out = decided(v, "fetched", nullptr, &d.crl);
            return true;
        }
        Verdict shownVerdict = v;
        if (shownVerdict.kind == Verdict::notAbout) shownVerdict.kind = Verdict::refused;
        noteRefusal(shownVerdict, notes, "CRL " + shown(url) + ": ");
        return false;
    };
    for (const std::string& url : f.crlUrls)
        if (judgeUrl(url, result)) return result;
    if (!f.crlTried) {
        f.crlTried = true;
        size_t asked = 0;
        const std::vector<std::string> urls = crlUrls(cert);
        if (urls.empty()) addNote(f.notes, tr("keine CRL-Adresse"));
        for (const std::string& url : urls) {
            if (!isWebUrl(url)) {
                addNote(f.notes, fmt(tr("CRL %s \xC3\xBC" "bergangen (nur http und https)"), shown(url).c_str()));
                continue;
            }
            if (asked++ >= kMaxUrlsPerKind) break;
            f.crlUrls.push_back(url);
            if (!state->crlByUrl.count(url)) {
                State::CrlDownload& d = state->crlByUrl[url];
                HttpGet get;
                get.url = url;
                get.timeoutSeconds = settings.timeoutSeconds;
                get.maxResponse = kMaxCrlBytes;
                Bytes answer;
                std::string why;
                if (!httpGet(get, answer, why) || !parseCrl(answer, d.crl, why)) d.error = why.empty() ? tr("keine CRL") : why;
                theLog << logMessage << "Revocation: CRL " << shown(url) << ": "
                       << (d.error.empty() ? std::to_string(answer.size()) + " bytes" : d.error) << logEnd;
            }
            const State::CrlDownload& d = state->crlByUrl[url];
            if (!d.error.empty() || !d.crl.crl) {
                addNote(f.notes, "CRL " + shown(url) + ": " + (d.error.empty() ? std::string(tr("keine CRL")) : d.error));
                continue;
            }
            if (judgeUrl(url, result)) return result;
        }
    }
    for (const ParsedOcsp& p : f.ocsp) noteRefusal(judgeOcsp(p, cert, issuer, at, nullptr, windowed), notes, tr("abgerufen: "));
    addNote(notes, f.notes);
    result.why = name + ": " + notes;
    return result;
}

// ---------------------------------------------------------------- chains

namespace {

bool sameCert(const X509* a, const X509* b) { return X509_cmp(a, b) == 0; }

bool selfIssued(X509* c) { return X509_check_issued(c, c) == X509_V_OK; }

bool issuedBy(X509* subject, X509* issuer) {
    if (X509_check_issued(issuer, subject) != X509_V_OK || X509_check_ca(issuer) == 0) return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    const bool ok = key && X509_verify(subject, key) == 1;
    ERR_clear_error();
    return ok;
}

} // namespace

std::vector<X509Holder> chainOf(X509* leaf, const std::vector<X509*>& candidates, X509_STORE* trusted, std::string& why) {
    std::vector<X509Holder> chain;
    why.clear();
    if (!leaf || !trusted) {
        why = tr("kein Zertifikat oder keine vertrauensw\xC3\xBCrdigen CAs");
        return chain;
    }
    STACK_OF(X509)* anchors = X509_STORE_get1_all_certs(trusted);
    std::vector<X509*> trustedCerts;
    const int n = anchors ? std::min(sk_X509_num(anchors), kMaxTrusted) : 0;
    for (int i = 0; i < n; ++i) trustedCerts.push_back(sk_X509_value(anchors, i));
    auto isTrusted = [&](X509* c) {
        return std::any_of(trustedCerts.begin(), trustedCerts.end(), [&](X509* t) { return sameCert(t, c); });
    };
    const size_t pool = std::min(candidates.size(), static_cast<size_t>(kMaxTrusted));
    std::vector<X509*> path{leaf};
    std::string stop;
    while (true) {
        X509* current = path.back();
        if (isTrusted(current) && selfIssued(current)) break;
        if (path.size() >= kMaxChain) {
            stop = fmt(tr("Kette l\xC3\xA4nger als %zu Zertifikate"), kMaxChain);
            break;
        }
        auto usable = [&](X509* cand) {
            return cand && !std::any_of(path.begin(), path.end(), [&](X509* p) { return sameCert(p, cand); }) &&
                   issuedBy(current, cand);
        };
        // Trusted CAs first, so a copy among the candidates cannot stand in for them.
        X509* next = nullptr;
        for (X509* cand : trustedCerts)
            if (!next && usable(cand)) next = cand;
        for (size_t i = 0; i < pool && !next; ++i)
            if (usable(candidates[i])) next = candidates[i];
        if (!next) {
            stop = selfIssued(current) ? fmt(tr("die Kette endet bei \xE2\x80\x9E%s\xE2\x80\x9C, dem nicht vertraut wird"), commonNameOf(current).c_str())
                                       : fmt(tr("kein Aussteller f\xC3\xBCr \xE2\x80\x9E%s\xE2\x80\x9C gefunden"), commonNameOf(current).c_str());
            break;
        }
        path.push_back(next);
    }
    // The chain ends at the last trusted CA on the way up: one whose own issuer is not at
    // hand (or not trusted) still anchors it.
    size_t last = path.size();
    for (size_t i = path.size(); i-- > 0;)
        if (isTrusted(path[i])) {
            last = i;
            break;
        }
    if (last == path.size()) why = stop.empty() ? tr("die Kette erreicht keine vertrauensw\xC3\xBCrdige CA") : stop;
    else
        for (size_t i = 0; i <= last; ++i) chain.emplace_back(dupCertificate(path[i]));
    if (std::any_of(chain.begin(), chain.end(), [](const X509Holder& h) { return h.empty(); })) {
        chain.clear();
        why = tr("kein Speicher f\xC3\xBCr die Kette");
    }
    sk_X509_pop_free(anchors, X509_free);
    ERR_clear_error();
    return chain;
}

} // namespace cms
} // namespace qseal
} // namespace Tarvik
