#pragma once
// Keys and certificates made at test time with OpenSSL.

#include "cms/ASN1.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/pem.h>

#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testpki {

struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

inline Key ecKey() { return Key(EVP_EC_gen("P-256")); }

struct CertSpec {
    std::string cn;
    long notBefore = -3600;  // seconds from now
    long notAfter = 86400;
    bool ca = false;
    Tarvik::Bytes serial;    // big-endian magnitude; empty: 1
    // Further extensions as OpenSSL's configuration writes them: {"keyUsage", "critical,nonRepudiation"},
    // or {"1.3.6.1.5.5.7.1.3", "DER:30…"} for one OpenSSL has no name for.
    std::vector<std::pair<std::string, std::string>> extensions;
};

// Issued by (issuer, issuerKey), or self-signed when issuer is null.
inline Cert makeCert(const CertSpec& want, EVP_PKEY* key, const X509* issuer, EVP_PKEY* issuerKey) {
    X509* c = X509_new();
    X509_set_version(c, 2);
    BIGNUM* bn = want.serial.empty() ? BN_new() : BN_bin2bn(want.serial.data(), static_cast<int>(want.serial.size()), nullptr);
    if (want.serial.empty()) BN_set_word(bn, 1);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
    BN_free(bn);
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quill Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(want.cn.c_str()), -1, -1, 0);
    X509_set_subject_name(c, name);
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    X509_NAME_free(name);
    X509_gmtime_adj(X509_getm_notBefore(c), want.notBefore);
    X509_gmtime_adj(X509_getm_notAfter(c), want.notAfter);
    X509_set_pubkey(c, key);
    if (want.ca) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
        X509_add_ext(c, ext, -1);
        X509_EXTENSION_free(ext);
    }
    for (const auto& e : want.extensions) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, const_cast<X509*>(issuer ? issuer : c), c, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, e.first.c_str(), e.second.c_str());
        if (ext) X509_add_ext(c, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(c, issuer ? issuerKey : key, EVP_sha256());
    return Cert(c);
}

inline std::string pem(const X509* c) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, const_cast<X509*>(c));
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

inline std::string hex(const Tarvik::Bytes& b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        if (!s.empty()) s += ' ';
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

inline Tarvik::Bytes bytes(const std::string& hexText) {
    Tarvik::Bytes out;
    int hi = -1;
    for (char ch : hexText) {
        if (!std::isxdigit(static_cast<unsigned char>(ch))) continue;
        int v = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : (std::toupper(ch) - 'A' + 10);
        if (hi < 0) hi = v;
        else {
            out.push_back(static_cast<unsigned char>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

} // namespace testpki
