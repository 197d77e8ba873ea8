#pragma once
// OpenSSL objects with one owner, and their times as seconds.

#include <openssl/asn1.h>

#include <cstdint>
#include <ctime>
#include <memory>

namespace Tarvik {

template <typename T, void (*Free)(T*)>
struct OpenSslFree {
    void operator()(T* p) const { Free(p); }
};
// Owned<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, OpenSslFree<T, Free>>;

// Any time OpenSSL can read (fractions of a second and offsets included) as
// seconds since 1970 UTC.
inline bool asn1TimeSeconds(const ASN1_TIME* t, int64_t& out) {
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return false;
    out = static_cast<int64_t>(timegm(&tm));
    return true;
}

} // namespace Tarvik
