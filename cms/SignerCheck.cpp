#include "cms/SignerCheck.h"

#include "cms/Der.h"
#include "cms/OpenSslOwned.h"
#include "cms/Timestamp.h"
#include "token/X509Holder.h"
#include "support/Format.h"
#include "support/Log.h"
#include "support/Messages.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

namespace Tarvik { namespace qseal { namespace cms {

namespace {

using Cms = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;
using StoreCtx = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using Bio = Owned<BIO, BIO_free_all>;
using SsV2 = Owned<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free>;
using SsV1 = Owned<ESS_SIGNING_CERT, ESS_SIGNING_CERT_free>;
using Constraints = Owned<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;
using KeyUsage = Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;

struct CertStack {
    STACK_OF(X509)* certs = nullptr;
    ~CertStack() { sk_X509_pop_free(certs, X509_free); }
};
struct EkuStack {
    EXTENDED_KEY_USAGE* usages = nullptr;
    ~EkuStack() { EXTENDED_KEY_USAGE_free(usages); }
};

std::string commonNameOf(const X509* c) {
    X509Holder h(dupCertificate(c));
    std::string cn = h.commonName();
    return cn.empty() ? h.subjectText() : cn;
}

std::string oidText(const ASN1_OBJECT* o) {
    char buf[80];
    const int n = OBJ_obj2txt(buf, sizeof buf, o, 1);
    return n > 0 && n < static_cast<int>(sizeof buf) ? std::string(buf) : std::string();
}

// The certificates that the SignerInfo's identifier names, in container order.
std::vector<X509*> namedBy(CMS_SignerInfo* si, STACK_OF(X509)* certs) {
    std::vector<X509*> out;
    for (int i = 0; certs && i < sk_X509_num(certs); ++i)
        if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs, i)) == 0) {
            X509* c = sk_X509_value(certs, i);
            bool again = false;  // the same certificate carried twice
            for (const X509* o : out) again = again || X509_cmp(o, c) == 0;
            if (!again) out.push_back(c);
        }
    return out;
}

std::string attributeDer(X509_ATTRIBUTE* a) {
    unsigned char* out = nullptr;
    const int n = i2d_X509_ATTRIBUTE(a, &out);
    std::string der = n > 0 ? std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)) : std::string("?");
    OPENSSL_free(out);
    return der;
}

std::string algorithmText(const X509_ALGOR* a) { return a ? oidText(a->algorithm) : std::string(); }

// An object's name where OpenSSL knows one, else its dotted form.
std::string objectName(const ASN1_OBJECT* o) {
    char buf[80];
    const int n = OBJ_obj2txt(buf, sizeof buf, o, 0);
    return n > 0 && n < static_cast<int>(sizeof buf) ? std::string(buf) : oidText(o);
}
std::string algorithmName(const X509_ALGOR* a) { return a ? objectName(a->algorithm) : std::string("?"); }

// A copy of one SignerInfo (some signers write the same one twice, with a fresh ECDSA
// value) claims nothing new; each copy's value is still verified.
bool sameSignerInfo(CMS_SignerInfo* a, CMS_SignerInfo* b) {
    ASN1_OCTET_STRING *ka = nullptr, *kb = nullptr;
    X509_NAME *ia = nullptr, *ib = nullptr;
    ASN1_INTEGER *sa = nullptr, *sb = nullptr;
    if (CMS_SignerInfo_get0_signer_id(a, &ka, &ia, &sa) != 1 || CMS_SignerInfo_get0_signer_id(b, &kb, &ib, &sb) != 1)
        return false;
    const bool sameId = (ka && kb && ASN1_OCTET_STRING_cmp(ka, kb) == 0) ||
                        (ia && ib && sa && sb && X509_NAME_cmp(ia, ib) == 0 && ASN1_INTEGER_cmp(sa, sb) == 0);
    if (!sameId) return false;
    X509_ALGOR *da, *db, *ga, *gb;
    CMS_SignerInfo_get0_algs(a, nullptr, nullptr, &da, &ga);
    CMS_SignerInfo_get0_algs(b, nullptr, nullptr, &db, &gb);
    if (algorithmText(da) != algorithmText(db) || algorithmText(ga) != algorithmText(gb)) return false;
    const int na = CMS_signed_get_attr_count(a), ua = CMS_unsigned_get_attr_count(a);
    if (na != CMS_signed_get_attr_count(b) || ua != CMS_unsigned_get_attr_count(b)) return false;
    for (int i = 0; i < na; ++i)
        if (attributeDer(CMS_signed_get_attr(a, i)) != attributeDer(CMS_signed_get_attr(b, i))) return false;
    for (int i = 0; i < ua; ++i)
        if (attributeDer(CMS_unsigned_get_attr(a, i)) != attributeDer(CMS_unsigned_get_attr(b, i))) return false;
    return true;
}

} // namespace

std::string utcText(int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    struct tm tm {};
    char buf[40];
    if (!gmtime_r(&tt, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0) return "?";
    return buf;
}

SigningPurpose signingPurpose(const X509* cert) {
    if (!cert) return SigningPurpose::Missing;
    int crit = -1;
    Constraints bc(static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_basic_constraints, &crit, nullptr)));
    if (!bc && crit != -1) return SigningPurpose::Unreadable;

    crit = -1;
    KeyUsage ku(static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert, NID_key_usage, &crit, nullptr)));
    if (!ku && crit != -1) return SigningPurpose::Unreadable;
    // Key usage decides (bit 0 digitalSignature, bit 1 nonRepudiation); CA:TRUE alone does not
    // refuse a certificate that may sign, e.g. a self-signed one trusted directly.
    if (ku && !ASN1_BIT_STRING_get_bit(ku.get(), 0) && !ASN1_BIT_STRING_get_bit(ku.get(), 1))
        return bc && bc->ca ? SigningPurpose::CaCertificate : SigningPurpose::KeyUsage;

    crit = -1;
    EkuStack eku;
    eku.usages = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, &crit, nullptr));
    ERR_clear_error();
    if (!eku.usages && crit != -1) return SigningPurpose::Unreadable;
    if (!eku.usages) return SigningPurpose::Fit;
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku.usages); ++i) {
        const ASN1_OBJECT* o = sk_ASN1_OBJECT_value(eku.usages, i);
        const int nid = OBJ_obj2nid(o);
        const std::string oid = oidText(o);
        // documentSigning, and the PDF-signing usage of the common PDF tools.
        if (nid == NID_anyExtendedKeyUsage || nid == NID_email_protect || oid == "1.3.6.1.5.5.7.3.36" ||
            oid == "1.2.840.113583.1.1.5")
            return SigningPurpose::Fit;
    }
    return SigningPurpose::ExtendedKeyUsage;
}

std::string noCmsSignature() { return tr("keine CMS-Signatur in /Contents"); }

std::string signingPurposeProblem(const X509* cert) {
    switch (signingPurpose(cert)) {
    case SigningPurpose::Fit: return std::string();
    case SigningPurpose::Missing: return tr("kein Signaturzertifikat");
    case SigningPurpose::CaCertificate:
        return tr("das Signaturzertifikat ist ein CA-Zertifikat (basicConstraints CA:TRUE), dessen Schl\xC3\xBCsselverwendung "
                  "weder digitalSignature noch nonRepudiation erlaubt, keines zum Signieren von Dokumenten");
    case SigningPurpose::KeyUsage: return tr("die Schl\xC3\xBCsselverwendung des Signaturzertifikats erlaubt weder digitalSignature noch nonRepudiation");
    case SigningPurpose::ExtendedKeyUsage:
        return tr("die erweiterte Schl\xC3\xBCsselverwendung des Signaturzertifikats erlaubt kein Signieren von Dokumenten "
                  "(n\xC3\xB6tig: emailProtection, documentSigning, die PDF-Signaturverwendung oder anyExtendedKeyUsage)");
    case SigningPurpose::Unreadable: return tr("die Erweiterungen des Signaturzertifikats sind nicht lesbar");
    }
    return "?";
}

namespace {

Bytes certDer(X509* c) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(c, &der);
    Bytes out;
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    return out;
}

// The chain of a token's signer as the store builds it (times left to the caller).
std::vector<Bytes> tokenChain(const Bytes& token, X509_STORE* trusted) {
    const std::vector<Bytes> carried = tokenCertificates(token);
    std::vector<Bytes> out;
    if (carried.empty()) return out;
    CertStack pool;
    pool.certs = sk_X509_new_null();
    std::vector<X509*> owned;
    for (const Bytes& b : carried) {
        const unsigned char* p = b.data();
        X509* c = d2i_X509(nullptr, &p, static_cast<long>(b.size()));
        if (c) owned.push_back(c);
    }
    for (X509* c : owned) sk_X509_push(pool.certs, X509_dup(c));
    StoreCtx ctx(X509_STORE_CTX_new());
    if (!owned.empty() && ctx && X509_STORE_CTX_init(ctx.get(), trusted, owned.front(), pool.certs) == 1) {
        X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx.get()), X509_V_FLAG_NO_CHECK_TIME);
        if (X509_verify_cert(ctx.get()) == 1) {
            STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
            for (int i = 0; i < sk_X509_num(chain); ++i) out.push_back(certDer(sk_X509_value(chain, i)));
        }
    }
    for (X509* c : owned) X509_free(c);
    ERR_clear_error();
    if (out.empty()) out.push_back(carried.front());
    return out;
}

} // namespace

namespace {

// The parts digested in slices, so that a caller reading a mapped file can give back the
// pages behind.
bool digestParts(const EVP_MD* md, const SignedParts& parts, const PartsRead& read, unsigned char* out,
                 unsigned int& n) {
    constexpr size_t kSlice = size_t(8) << 20;
    MdCtx ctx(EVP_MD_CTX_new());
    bool ok = md && ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
    for (const auto& part : parts)
        for (size_t done = 0; ok && done < part.second;) {
            const size_t slice = std::min(kSlice, part.second - done);
            ok = EVP_DigestUpdate(ctx.get(), part.first + done, slice) == 1;
            done += slice;
            if (read) read(part.first + done);
        }
    return ok && EVP_DigestFinal_ex(ctx.get(), out, &n) == 1;
}

// What the container claims beside the signature value: its content is id-data (also in the
// signed content-type attribute), the digest is one OpenSSL knows, and the signature
// algorithm fits the signer's key and names no other digest than the one used. OpenSSL
// verifies with the key's own algorithm and the digestAlgorithm, so a claim that does not fit
// would otherwise pass unread.
std::vector<std::string> containerAlgorithmProblems(CMS_ContentInfo* cms, CMS_SignerInfo* si, X509* signer,
                                                    const EVP_MD* md, const X509_ALGOR* digestAlg,
                                                    const X509_ALGOR* signatureAlg) {
    std::vector<std::string> out;
    const ASN1_OBJECT* type = CMS_get0_eContentType(cms);
    if (!type || OBJ_obj2nid(type) != NID_pkcs7_data)
        out.push_back(fmt(tr("der signierte Inhaltstyp ist %s, nicht id-data"),
                          type ? objectName(type).c_str() : tr("keiner")));
    if (CMS_signed_get_attr_count(si) > 0) {
        int count = 0;
        bool data = true;
        for (int at = -1; (at = CMS_signed_get_attr_by_NID(si, NID_pkcs9_contentType, at)) >= 0 && count < 64;) {
            ++count;
            X509_ATTRIBUTE* a = CMS_signed_get_attr(si, at);
            const ASN1_TYPE* v = X509_ATTRIBUTE_count(a) == 1 ? X509_ATTRIBUTE_get0_type(a, 0) : nullptr;
            data = data && v && v->type == V_ASN1_OBJECT && OBJ_obj2nid(v->value.object) == NID_pkcs7_data;
        }
        if (count != 1)
            out.push_back(fmt(tr("die signierten Attribute enthalten %d content-type-Attribute; genau eines ist n\xC3\xB6tig"), count));
        else if (!data) out.push_back(tr("das content-type-Attribut ist nicht id-data"));
    }
    const int mdNid = md ? EVP_MD_get_type(md) : NID_undef;
    if (!md) out.push_back(fmt(tr("der Hashalgorithmus %s ist nicht bekannt"), algorithmName(digestAlg).c_str()));
    EVP_PKEY* key = signer ? X509_get0_pubkey(signer) : nullptr;
    const int keyType = key ? EVP_PKEY_get_base_id(key) : NID_undef;
    const int sigNid = signatureAlg ? OBJ_obj2nid(signatureAlg->algorithm) : NID_undef;
    int sigMd = NID_undef, sigKey = NID_undef;
    if (sigNid != NID_undef && !OBJ_find_sigid_algs(sigNid, &sigMd, &sigKey)) sigKey = sigNid;  // a bare key algorithm
    // The key algorithms a signature of each key type may name (RSA also RSASSA-PSS).
    const bool fits = (keyType == EVP_PKEY_RSA && (sigKey == NID_rsaEncryption || sigKey == NID_rsassaPss)) ||
                      (keyType == EVP_PKEY_RSA_PSS && sigKey == NID_rsassaPss) ||
                      (keyType == EVP_PKEY_EC && sigKey == NID_X9_62_id_ecPublicKey) ||
                      (keyType == EVP_PKEY_ED25519 && sigKey == NID_ED25519) ||
                      (keyType == EVP_PKEY_ED448 && sigKey == NID_ED448);
    if (!fits)
        out.push_back(fmt(tr("der Signaturalgorithmus %s passt nicht zum Schl\xC3\xBCssel des Unterzeichners"),
                          algorithmName(signatureAlg).c_str()));
    else if (sigMd != NID_undef && md && sigMd != mdNid)
        out.push_back(fmt(tr("der Signaturalgorithmus %s nennt einen anderen Hashalgorithmus als %s"),
                          algorithmName(signatureAlg).c_str(), algorithmName(digestAlg).c_str()));
    ERR_clear_error();
    return out;
}

// The container's own revocation answers, at most a few dozen of each.
void carriedRevocation(CMS_ContentInfo* cms, CMS_SignerInfo* si, ContainerCheck& s) {
    constexpr size_t kMaxCarried = 64;
    STACK_OF(X509_CRL)* crls = CMS_get1_crls(cms);
    for (int i = 0; crls && i < sk_X509_CRL_num(crls) && s.crls.size() < kMaxCarried; ++i) {
        unsigned char* der = nullptr;
        const int n = i2d_X509_CRL(sk_X509_CRL_value(crls, i), &der);
        if (n > 0) s.crls.emplace_back(der, der + n);
        OPENSSL_free(der);
    }
    sk_X509_CRL_pop_free(crls, X509_CRL_free);
    // RevocationInfoArchival ::= SEQUENCE { crl [0] EXPLICIT SEQUENCE OF CRL OPTIONAL,
    //   ocsp [1] EXPLICIT SEQUENCE OF OCSPResponse OPTIONAL, otherRevInfo [2] ... OPTIONAL }
    ASN1_OBJECT* archivalOid = OBJ_txt2obj("1.2.840.113583.1.1.8", 1);
    const ASN1_STRING* archival =
        archivalOid ? static_cast<const ASN1_STRING*>(CMS_signed_get0_data_by_OBJ(si, archivalOid, -3, V_ASN1_SEQUENCE))
                    : nullptr;
    ASN1_OBJECT_free(archivalOid);
    ERR_clear_error();
    if (!archival) return;
    DerCursor value(ASN1_STRING_get0_data(archival), static_cast<size_t>(ASN1_STRING_length(archival)));
    DerCursor body, tagged, list, one;
    if (!value.getElement(der::kSequence, body)) return;
    for (const auto& [tag, into] : {std::pair<uint8_t, std::vector<Bytes>*>{der::kContext0, &s.crls},
                                    std::pair<uint8_t, std::vector<Bytes>*>{der::kContext1, &s.ocsps}}) {
        bool present = false;
        if (!body.getOptionalElement(tag, tagged, present) || !present || !tagged.getElement(der::kSequence, list)) continue;
        while (!list.empty() && into->size() < kMaxCarried && list.getWholeElement(der::kSequence, one))
            into->push_back(one.bytes());
    }
}

} // namespace

ContainerCheck checkContainer(const Bytes& der, const SignedParts& parts, X509_STORE* trusted, bool cades,
                              const PartsRead& read) {
    ContainerCheck s;
    const unsigned char* p = der.data();
    Cms cms(der.empty() || der.size() > LONG_MAX ? nullptr : d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        ERR_clear_error();
        s.problems.push_back(noCmsSignature());
        return s;
    }
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    const int total = infos ? sk_CMS_SignerInfo_num(infos) : 0;
    for (int i = 0; i < total && i < 64; ++i) {
        bool copy = false;
        for (int k = 0; k < i && !copy; ++k)
            copy = sameSignerInfo(sk_CMS_SignerInfo_value(infos, k), sk_CMS_SignerInfo_value(infos, i));
        if (!copy) ++s.signerInfos;
    }
    if (total > 64) s.signerInfos = total;
    ERR_clear_error();
    if (s.signerInfos <= 0) {
        s.problems.push_back(tr("der Container hat keinen Unterzeichner"));
        return s;
    }
    // A second signer would be checked by nobody: the signature has one signer or is refused.
    if (s.signerInfos != 1)
        s.problems.push_back(fmt(tr("der Container enth\xC3\xA4lt %d Unterzeichner; eine Signatur hat genau einen"), s.signerInfos));
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
    CertStack certs;
    certs.certs = CMS_get1_certs(cms.get());

    // The signer certificate: named by the identifier and confirmed by the signing-certificate
    // attribute, which decides when several certificates carry the same identifier.
    const std::vector<X509*> named = namedBy(si, certs.certs);
    if (named.empty()) {
        s.problems.push_back(tr("das Signaturzertifikat ist nicht im Container"));
        return s;
    }
    const ASN1_STRING* v2 = static_cast<const ASN1_STRING*>(
        CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_id_smime_aa_signingCertificateV2), -3, V_ASN1_SEQUENCE));
    const ASN1_STRING* v1 = static_cast<const ASN1_STRING*>(
        CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_id_smime_aa_signingCertificate), -3, V_ASN1_SEQUENCE));
    X509* signer = nullptr;
    if (!v2 && !v1) {
        s.signingCertificate = "absent";
        if (cades) s.problems.push_back(tr("kein signing-certificate-v2-Attribut"));
        if (named.size() == 1) signer = named[0];
        else s.problems.push_back(tr("mehrere Zertifikate tragen die Kennung des Unterzeichners, und kein "
                                     "signing-certificate-Attribut entscheidet"));
    } else {
        const unsigned char* q2 = v2 ? ASN1_STRING_get0_data(v2) : nullptr;
        const unsigned char* q1 = v1 ? ASN1_STRING_get0_data(v1) : nullptr;
        SsV2 ss2(v2 ? d2i_ESS_SIGNING_CERT_V2(nullptr, &q2, ASN1_STRING_length(v2)) : nullptr);
        SsV1 ss1(v1 ? d2i_ESS_SIGNING_CERT(nullptr, &q1, ASN1_STRING_length(v1)) : nullptr);
        if ((!v2 || ss2) && (!v1 || ss1)) {
            for (X509* c : named) {
                STACK_OF(X509)* one = sk_X509_new_null();
                const bool fits = one && sk_X509_push(one, c) > 0 &&
                                  OSSL_ESS_check_signing_certs(ss1.get(), ss2.get(), one, 1) > 0;
                sk_X509_free(one);
                if (fits) {
                    signer = c;
                    break;
                }
            }
        }
        s.signingCertificate = signer ? "match" : "mismatch";
        if (!signer) {
            s.problems.push_back(tr("signing-certificate-v2 nennt nicht das Signaturzertifikat"));
            signer = named[0];  // still named in the report
        }
    }
    ERR_clear_error();
    if (!signer) signer = named[0];
    s.signer = commonNameOf(signer);
    carriedRevocation(cms.get(), si, s);

    s.purpose = signingPurposeProblem(signer);
    if (s.purpose.empty()) s.purpose = "ok";
    else s.problems.push_back(s.purpose);

    if (const int at = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1); at >= 0) {
        const ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, at), 0);
        int64_t when;
        if (t && (t->type == V_ASN1_UTCTIME || t->type == V_ASN1_GENERALIZEDTIME) && asn1TimeSeconds(t->value.utctime, when))
            s.signingTime = when;
    }

    X509_ALGOR *digestAlg = nullptr, *signatureAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, &signatureAlg);
    const EVP_MD* md = digestAlg ? EVP_get_digestbyobj(digestAlg->algorithm) : nullptr;
    for (const std::string& p : containerAlgorithmProblems(cms.get(), si, signer, md, digestAlg, signatureAlg))
        s.problems.push_back(p);
    if (CMS_signed_get_attr_count(si) > 0) {
        s.signatureValue = true;
        for (int i = 0; i < total && i < 64; ++i) {
            CMS_SignerInfo* copy = sk_CMS_SignerInfo_value(infos, i);
            if (i > 0 && !sameSignerInfo(si, copy)) continue;
            CMS_SignerInfo_set1_signer_cert(copy, signer);
            s.signatureValue = s.signatureValue && CMS_SignerInfo_verify(copy) == 1;
        }
        const ASN1_OCTET_STRING* claimed = static_cast<const ASN1_OCTET_STRING*>(
            CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        s.messageDigest = md && claimed && digestParts(md, parts, read, digest, n) &&
                          static_cast<unsigned int>(ASN1_STRING_length(claimed)) == n &&
                          std::memcmp(ASN1_STRING_get0_data(claimed), digest, n) == 0;
    } else {
        // Without signed attributes the value signs the content itself.
        std::string content;
        for (const auto& part : parts) content.append(reinterpret_cast<const char*>(part.first), part.second);
        Bio bio(content.size() <= INT_MAX ? BIO_new_mem_buf(content.data(), static_cast<int>(content.size())) : nullptr);
        const bool ok = bio && CMS_verify(cms.get(), nullptr, nullptr, bio.get(), nullptr,
                                          CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
        s.signatureValue = s.messageDigest = ok;
    }
    ERR_clear_error();
    if (!s.signatureValue) s.problems.push_back(tr("der Signaturwert ist falsch"));
    if (!s.messageDigest) s.problems.push_back(tr("der Hashwert (message digest) passt nicht zu den signierten Bereichen"));

    // The timestamp over the signature value gives the time the certificate must be valid at.
    int64_t checkTime = static_cast<int64_t>(std::time(nullptr));
    if (const int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1); at >= 0) {
        s.hasTimestamp = true;
        const ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0);
        const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
        TimestampInfo info;
        std::string why = tr("das Zeitstempel-Attribut enth\xC3\xA4lt kein Token");
        if (t && t->type == V_ASN1_SEQUENCE && value) {
            const unsigned char* tokenBytes = ASN1_STRING_get0_data(t->value.sequence);
            const Bytes token(tokenBytes, tokenBytes + ASN1_STRING_length(t->value.sequence));
            const unsigned char* vb = ASN1_STRING_get0_data(value);
            const Bytes sigValue(vb, vb + ASN1_STRING_length(value));
            s.timestampValid = verifyTimestampToken(token, sigValue, trusted, info, why);
            if (s.timestampValid) s.timestampCertificates = tokenChain(token, trusted);
        }
        if (s.timestampValid) {
            s.timestampTime = info.time;
            s.timestampAuthority = info.tsa;
            checkTime = info.time;
        } else {
            s.problems.push_back(fmt(tr("Zeitstempel: %s"), why.c_str()));
        }
    }
    s.checkedAt = checkTime;

    // The chain: each link's signature and the trust anchor; times are checked below.
    StoreCtx ctx(X509_STORE_CTX_new());
    if (ctx && X509_STORE_CTX_init(ctx.get(), trusted, signer, certs.certs) == 1) {
        X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx.get()), X509_V_FLAG_NO_CHECK_TIME);
        s.chain = X509_verify_cert(ctx.get()) == 1;
        if (!s.chain) {
            const int err = X509_STORE_CTX_get_error(ctx.get());
            const bool untrusted = err == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
                                   err == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
                                   err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
                                   err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;
            // OpenSSL's English words stay in the log.
            theLog << logMessage << "SignerCheck: chain of " << commonNameOf(signer) << ": "
                   << X509_verify_cert_error_string(err) << logEnd;
            s.problems.push_back(untrusted ? tr("die Kette erreicht keine vertrauensw\xC3\xBCrdige CA")
                                           : fmt(tr("die Kette ist nicht g\xC3\xBCltig (Fehler %d)"), err));
        }
    } else {
        s.problems.push_back(tr("die Kette ist nicht pr\xC3\xBC" "fbar"));
    }
    std::vector<const X509*> timed = {signer};
    if (s.chain) {
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
        timed.clear();
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            timed.push_back(sk_X509_value(chain, i));
            s.chainCertificates.push_back(certDer(sk_X509_value(chain, i)));
            s.chainNames.push_back(commonNameOf(sk_X509_value(chain, i)));
        }
    }
    ERR_clear_error();
    s.certificateValid = true;
    for (const X509* c : timed) {
        int64_t from = 0, to = 0;
        if (!asn1TimeSeconds(X509_get0_notBefore(c), from) || !asn1TimeSeconds(X509_get0_notAfter(c), to) ||
            checkTime < from || checkTime > to) {
            s.certificateValid = false;
            s.problems.push_back(c == signer ? fmt(tr("Signaturzertifikat nicht g\xC3\xBCltig am %s"), utcText(checkTime).c_str())
                                             : fmt(tr("Zertifikat \xE2\x80\x9E%s\xE2\x80\x9C nicht g\xC3\xBCltig am %s"), commonNameOf(c).c_str(),
                                                   utcText(checkTime).c_str()));
        }
    }
    return s;
}

std::vector<Bytes> containerCertificates(const Bytes& der) {
    std::vector<Bytes> out;
    const unsigned char* p = der.data();
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        ERR_clear_error();
        return out;
    }
    CertStack certs;
    certs.certs = CMS_get1_certs(cms.get());
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    CMS_SignerInfo* si = infos && sk_CMS_SignerInfo_num(infos) > 0 ? sk_CMS_SignerInfo_value(infos, 0) : nullptr;
    const int n = certs.certs ? sk_X509_num(certs.certs) : 0;
    for (int i = 0; i < n && i < 64; ++i)
        if (si && CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs.certs, i)) == 0) {
            out.push_back(certDer(sk_X509_value(certs.certs, i)));
            break;
        }
    for (int i = 0; i < n && i < 64; ++i) {
        Bytes b = certDer(sk_X509_value(certs.certs, i));
        if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(std::move(b));
    }
    ERR_clear_error();
    return out;
}

ContainerCheck checkDocumentTimestamp(const Bytes& der, const SignedParts& parts, X509_STORE* trusted,
                                      const PartsRead& read) {
    ContainerCheck s;
    TimestampInfo info;
    std::string why = tr("kein Token in /Contents");
    // The service's certificate, its chain, its timestamping usage and the imprint over the signed bytes.
    const bool ok = !der.empty() &&
                    verifyTimestampOver(
                        der,
                        [&](const EVP_MD* md, unsigned char* out, unsigned int& n) {
                            return digestParts(md, parts, read, out, n);
                        },
                        trusted, info, why);
    s.signerInfos = 1;
    s.signer = info.tsa;
    s.signatureValue = s.messageDigest = s.chain = s.certificateValid = ok;
    s.signingCertificate = "absent";
    s.purpose = ok ? "ok" : "";
    s.hasTimestamp = true;
    s.timestampValid = ok;
    s.checkedAt = static_cast<int64_t>(std::time(nullptr));
    if (ok) {
        s.signingTime = s.timestampTime = s.checkedAt = info.time;
        s.timestampAuthority = info.tsa;
        s.timestampCertificates = s.chainCertificates = tokenChain(der, trusted);
    } else {
        s.problems.push_back(fmt(tr("Dokumentzeitstempel: %s"), why.c_str()));
    }
    return s;
}

}}} // namespace Tarvik::qseal::cms
