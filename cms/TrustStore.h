#pragma once
// The process-wide store of trusted CA certificates (CAs.pem) and chain building with
// every link verified in the shell model (the issuer valid now).

#include "token/X509Holder.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tarvik {

class TrustStore {
public:
    // Created empty on first use, kept until the process ends.
    static TrustStore& instance();

    TrustStore() = default;
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // Reads PEM blocks (CERTIFICATE or TRUSTED CERTIFICATE); false for a missing file,
    // a damaged block or a block the file ends inside. Certificates read before stay.
    bool loadFile(const std::string& path);
    bool addCertificate(const X509* cert);
    // Certificates stored under a subject-name hash, or null.
    const std::vector<X509Holder>* findCandidates(const std::string& key) const;
    // Appends the chain from c's issuer upwards (pointers stay owned by the store);
    // true when it ends at a self-issued certificate. Never loops.
    bool buildChain(const X509* c, std::vector<const X509*>& out) const;
    bool buildChain(const X509* c, std::vector<const X509*>& out, int64_t now) const;
    size_t size() const;
    // Calls f with every stored certificate.
    template <typename F>
    void forEach(F f) const {
        for (const auto& entry : certs)
            for (const auto& holder : entry.second) f(static_cast<const X509*>(holder.get()));
    }

    // i issued s, i is valid at `now` (bounds inclusive) and its key verifies s.
    static bool VerifyCert(const X509* s, const X509* i);
    static bool VerifyCert(const X509* s, const X509* i, int64_t now);

private:
    std::map<std::string, std::vector<X509Holder>> certs;
};

// Seconds since 1970-01-01 UTC; false for a time that is not a well-formed UTCTime or
// GeneralizedTime (UTCTime years 50..99 are 1950..1999, as RFC 5280 says).
bool asn1TimeToEpoch(const ASN1_TIME* t, int64_t& seconds);
// Same, 0 for an unreadable time.
int64_t asn1TimeToEpoch(const ASN1_TIME* t);

} // namespace Tarvik
