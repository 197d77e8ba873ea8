#pragma once
// Certificates, OCSP answers and CRLs made with OpenSSL's API, to forge or to stand in for
// a responder: shared by the revocation engine's tests and the end-to-end ones.

#include "cms/TestPki.h"
#include "cms/ASN1.h"

#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace testpki {

inline Cert readCert(const std::string& path) {
    BIO* in = BIO_new_file(path.c_str(), "r");
    X509* c = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    return Cert(c);
}

inline Key readKey(const std::string& path) {
    BIO* in = BIO_new_file(path.c_str(), "r");
    EVP_PKEY* k = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    return Key(k);
}

template <typename T, int (*Encode)(const T*, unsigned char**)>
inline Tarvik::Bytes der(const T* object) {
    unsigned char* out = nullptr;
    const int n = Encode(object, &out);
    Tarvik::Bytes b;
    if (n > 0) b.assign(out, out + n);
    OPENSSL_free(out);
    return b;
}

inline void addExt(X509* c, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer : c, c, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ASSERT_NE(ext, nullptr) << value;
    X509_add_ext(c, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for key named subject (issuer's subject, or a test name), signed by signKey
// in the name of issuer (itself when null), with extensions given as nid/value pairs.
inline Cert issue(const X509_NAME* subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* signKey,
           const std::vector<std::pair<int, const char*>>& exts) {
    X509* c = X509_new();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 4242);
    X509_set_subject_name(c, subject);
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : subject);
    X509_gmtime_adj(X509_getm_notBefore(c), -86400);
    X509_gmtime_adj(X509_getm_notAfter(c), 86400 * 30);
    X509_set_pubkey(c, key);
    for (const auto& e : exts) addExt(c, issuer, e.first, e.second);
    X509_sign(c, signKey, EVP_sha256());
    return Cert(c);
}

inline Cert issue(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* signKey, const std::vector<std::pair<int, const char*>>& exts) {
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    Cert c = issue(name, key, issuer, signKey, exts);
    X509_NAME_free(name);
    return c;
}

// One OCSPResponse saying `status` about subject (issued by issuer), signed with key as
// signer (whose certificate it carries), valid from now+thisOffset to now+nextOffset.
struct OcspFixture {
    X509* subject;
    X509* issuer;
    X509* signer;
    EVP_PKEY* key;
    int status = V_OCSP_CERTSTATUS_GOOD;
    // Issued after the tests' usual `at` (60 s ago), so that it tells the status then.
    long thisOffset = -30;
    long nextOffset = 3600;
};

inline Tarvik::Bytes makeOcsp(const OcspFixture& f) {
    OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), f.subject, f.issuer);
    OCSP_BASICRESP* bs = OCSP_BASICRESP_new();
    ASN1_TIME* thisUpdate = X509_gmtime_adj(nullptr, f.thisOffset);
    ASN1_TIME* nextUpdate = X509_gmtime_adj(nullptr, f.nextOffset);
    ASN1_TIME* revokedAt = X509_gmtime_adj(nullptr, -7200);
    Tarvik::Bytes out;
    if (OCSP_basic_add1_status(bs, id, f.status, OCSP_REVOKED_STATUS_KEYCOMPROMISE,
                               f.status == V_OCSP_CERTSTATUS_REVOKED ? revokedAt : nullptr, thisUpdate, nextUpdate) &&
        OCSP_basic_sign(bs, f.signer, f.key, EVP_sha256(), nullptr, 0) == 1) {
        OCSP_RESPONSE* resp = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, bs);
        out = der<OCSP_RESPONSE, i2d_OCSP_RESPONSE>(resp);
        OCSP_RESPONSE_free(resp);
    }
    ASN1_TIME_free(thisUpdate);
    ASN1_TIME_free(nextUpdate);
    ASN1_TIME_free(revokedAt);
    OCSP_BASICRESP_free(bs);
    OCSP_CERTID_free(id);
    return out;
}

// A CRL in issuer's name signed with key, issued thisOffset seconds from now, listing nothing
// or held on hold since two hours before it.
inline Tarvik::Bytes makeCrl(X509* issuer, EVP_PKEY* key, long thisOffset = -30, X509* held = nullptr) {
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer));
    if (held) {
        X509_REVOKED* entry = X509_REVOKED_new();
        X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(held));
        ASN1_TIME* since = X509_gmtime_adj(nullptr, thisOffset - 7200);
        X509_REVOKED_set_revocationDate(entry, since);
        ASN1_TIME_free(since);
        ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
        ASN1_ENUMERATED_set(reason, CRL_REASON_CERTIFICATE_HOLD);
        X509_REVOKED_add1_ext_i2d(entry, NID_crl_reason, reason, 0, 0);
        ASN1_ENUMERATED_free(reason);
        X509_CRL_add0_revoked(crl, entry);
    }
    ASN1_TIME* t = X509_gmtime_adj(nullptr, thisOffset);
    ASN1_TIME* n = X509_gmtime_adj(nullptr, 86400);
    X509_CRL_set1_lastUpdate(crl, t);
    X509_CRL_set1_nextUpdate(crl, n);
    X509_CRL_sign(crl, key, EVP_sha256());
    Tarvik::Bytes out = der<X509_CRL, i2d_X509_CRL>(crl);
    ASN1_TIME_free(t);
    ASN1_TIME_free(n);
    X509_CRL_free(crl);
    return out;
}

} // namespace testpki
