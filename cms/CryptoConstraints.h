#pragma once
// Whether an algorithm with a key size still counted at a time, by the table in
// cms/CryptoConstraints.def (ETSI TS 119 312).

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>

namespace Tarvik {
namespace constraints {

struct Answer {
    bool counts = false;
    // The first second the algorithm no longer counts; 0: no end foreseen (or never counted).
    int64_t until = 0;
    // What was asked, e.g. "rsa 1024 Bit" or "sha1", and why it does not count.
    std::string what;
    std::string reason;
};

// algorithm: the table's name (OpenSSL's short name in lower case, "sha256", "rsa", "ec");
// bits: the key size, 0 for digests. at: seconds since 1970 UTC.
Answer check(const std::string& algorithm, int bits, int64_t at);
// A digest by OpenSSL NID.
Answer digest(int nid, int64_t at);
// A public key by its type and size.
Answer key(const EVP_PKEY* key, int64_t at);
// The signature on cert made with issuer's key: its digest and the issuer's key.
Answer certificateSignature(const X509* cert, const X509* issuer, int64_t at);

} // namespace constraints
} // namespace Tarvik
