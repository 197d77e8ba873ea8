#pragma once
// Whether a certificate was revoked (RFC 6960 OCSP, RFC 5280 CRLs): from answers a document
// carries already (its /DSS) and, when allowed, from the services its certificate names.
// Also the chain from a certificate up to a trusted CA, each link's signature checked.
//
//   RevocationChecker checker;                       // one per run: it caches what it fetched
//   checker.addEmbedded(dssOcsps, dssCrls);
//   Revocation r = checker.check(signer, issuer, signingTime);
//   if (r.state == RevocationState::revoked && r.revokedAt <= signingTime) ...

#include "cms/ASN1.h"
#include "token/X509Holder.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik {
namespace qseal {
namespace cms {

enum class RevocationState { good, revoked, unknown };

struct Revocation {
    RevocationState state = RevocationState::unknown;
    std::string source;     // "embedded" or "fetched"; empty when unknown
    int64_t revokedAt = 0;  // revoked: the revocation time, seconds since 1970 UTC
    std::string why;        // unknown: what was tried and why each failed (one line); else "OCSP" or "CRL"
    Bytes ocsp;             // the OCSPResponse (DER, whole) that told it, if it came from OCSP
    Bytes crl;              // the CRL (DER) that told it, if it came from a CRL
};

struct RevocationSettings {
    long timeoutSeconds = 15;  // per request
    bool fetch = true;         // false: only material added with addEmbedded (offline)
};

// Answers larger than these are refused, embedded or fetched.
constexpr size_t kMaxOcspResponseBytes = 1 << 20;
constexpr size_t kMaxCrlBytes = 10 << 20;
// Services asked per certificate: this many OCSP addresses, then this many CRL addresses.
constexpr size_t kMaxUrlsPerKind = 4;

// Not for use from several threads at once.
class RevocationChecker {
public:
    explicit RevocationChecker(RevocationSettings settings = {});
    ~RevocationChecker();
    RevocationChecker(const RevocationChecker&) = delete;
    RevocationChecker& operator=(const RevocationChecker&) = delete;

    // Material already at hand (a document's /DSS); it is asked before anything is fetched.
    // Answers that cannot be read are dropped here; those about other certificates, by
    // another key or for other times are passed over when checking.
    void addEmbedded(const std::vector<Bytes>& ocspResponses, const std::vector<Bytes>& crls);

    // The status of cert (issued by issuer) as it stood at `at` (seconds since 1970 UTC).
    // Embedded material first; then, when fetching, OCSP at the certificate's AIA URL, then
    // the CRLs of its distribution points. Fetched answers are cached for the checker's
    // lifetime: one request per certificate per run, not per document (a CRL once per URL).
    // A revocation is reported with its time whatever `at` is; the caller judges it. A good
    // answer (or a hold) tells the status at `at` only when issued at or after it; windowed:
    // also when `at` lies between its this and next update (for a document timestamp's own
    // chain, whose later evidence only the next renewal can add).
    Revocation check(X509* cert, X509* issuer, int64_t at, bool windowed = false);

private:
    struct State;
    RevocationSettings settings;
    std::unique_ptr<State> state;
};

// The certificates from leaf up to a CA of trusted (leaf first, the trusted root last),
// built from candidates (certificates of the card, a CMS container, a DSS, CAs.pem) with
// every link's signature checked; empty and why set when there is none. Owned copies.
// Validity periods are the caller's to judge (at the time that matters to it).
std::vector<X509Holder> chainOf(X509* leaf, const std::vector<X509*>& candidates, X509_STORE* trusted,
                                std::string& why);

} // namespace cms
} // namespace qseal
} // namespace Tarvik
