#pragma once
// Checks of one signature container over the bytes it signs: exactly one signer, which
// certificate that signer is, what the certificate may be used for, the signature value
// and digest, the signing-certificate attribute, the chain and the timestamp. Used by
// verify and, for the purpose rule, by the signing run before it signs anything.

#include "cms/ASN1.h"

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik { namespace qseal { namespace cms {

// Whether a certificate may sign documents: keyUsage (when present) with digitalSignature
// or nonRepudiation (a CA certificate without them is CaCertificate), and an
// extendedKeyUsage (when present) that allows signing documents.
enum class SigningPurpose { Fit, Missing, CaCertificate, KeyUsage, ExtendedKeyUsage, Unreadable };
SigningPurpose signingPurpose(const X509* cert);
// Empty when fit; otherwise the rule the certificate breaks, as verify reports it.
std::string signingPurposeProblem(const X509* cert);

// The problem of a /Contents that holds no CMS signature.
std::string noCmsSignature();

struct ContainerCheck {
    int signerInfos = 0;                  // distinct SignerInfos (a repeated copy counts once); valid: 1
    std::string signer;                   // common name of the signer certificate
    int64_t signingTime = -1;             // claimed in the signed attributes; -1 none
    bool signatureValue = false;          // the signature over the signed attributes
    bool messageDigest = false;           // the message digest against the signed bytes
    std::string signingCertificate;       // "match", "mismatch" or "absent" (signing-certificate(-v2))
    std::string purpose;                  // "ok", or the rule the signer certificate breaks
    bool chain = false;                   // reaches a trusted CA, each link's signature checked
    std::vector<std::string> chainNames;  // signer first
    bool certificateValid = false;        // every chain certificate valid at checkedAt
    int64_t checkedAt = 0;                // the timestamp's time, else the time of the check
    bool hasTimestamp = false;
    bool timestampValid = false;
    int64_t timestampTime = 0;
    std::string timestampAuthority;
    std::vector<std::string> problems;    // empty: the container is valid
    // For revocation checks: the signer's chain as found (signer first, DER), and the
    // timestamp service's chain (its signer first) when a token was checked.
    std::vector<Bytes> chainCertificates;
    std::vector<Bytes> timestampCertificates;
    // Revocation answers the container carries (its CRLs, and the OCSP responses and CRLs of an
    // adbe-revocationInfoArchival attribute), unchecked: evidence like a /DSS's.
    std::vector<Bytes> ocsps, crls;
};

// The signed bytes are the parts in order (the two /ByteRange ranges of a PDF).
// cades: the signing-certificate attribute is required.
using SignedParts = std::vector<std::pair<const unsigned char*, size_t>>;
// Told, every few MB while the parts are digested, how far into a part the digest has read
// (a mapped file gives the pages behind back).
using PartsRead = std::function<void(const unsigned char* upTo)>;
ContainerCheck checkContainer(const Bytes& der, const SignedParts& parts, X509_STORE* trusted, bool cades,
                              const PartsRead& read = {});

// A document timestamp (ETSI.RFC3161): the token stamps the signed bytes themselves.
ContainerCheck checkDocumentTimestamp(const Bytes& der, const SignedParts& parts, X509_STORE* trusted,
                                      const PartsRead& read = {});

// The certificates a signature container carries (DER), the one its first SignerInfo names
// first; empty when the container is unreadable. Nothing is checked.
std::vector<Bytes> containerCertificates(const Bytes& der);

// "YYYY-MM-DD HH:MM:SS UTC", or "?".
std::string utcText(int64_t t);

}}} // namespace Tarvik::qseal::cms
