#pragma once
// RFC 3161 timestamps over a CMS signature value: asking a timestamp service
// (TSA) for a token, checking it, and adding it to the SignerInfo as the
// unsigned attribute id-aa-signatureTimeStampToken (PAdES B-T).

#include "cms/ASN1.h"
#include "cms/Signature.h"

#include <openssl/evp.h>
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <functional>
#include <algorithm>
#include <string>
#include <vector>

namespace Tarvik {
namespace qseal {
namespace cms {

extern const char* const kSignatureTimeStampTokenOid;  // 1.2.840.113549.1.9.16.2.14

// A store of the CA certificates in the given PEM files; null when one cannot be read (why says which).
X509_STORE* loadCaStore(const std::vector<std::string>& pemFiles, std::string& why);
// The same from PEM text already read (a process without a file system gets it so).
X509_STORE* caStoreFromPem(const std::string& pem, std::string& why);

struct TimestampInfo {
    int64_t time = 0;     // genTime, seconds since 1970 UTC
    std::string tsa;      // common name of the certificate that signed the token
};

// Checks a token (DER ContentInfo) against the signature value it stamps: the
// token's own CMS signature, its signer chaining to a CA of trusted, the signer
// being a timestamping certificate, and the message imprint.
bool verifyTimestampToken(const Bytes& token, const Bytes& signatureValue, X509_STORE* trusted,
                          TimestampInfo& info, std::string& why);

// The same for stamped data that digest hashes with the token's own algorithm into out
// (at least EVP_MAX_MD_SIZE bytes), setting n: data too large to hold at once.
using ImprintDigest = std::function<bool(const EVP_MD* md, unsigned char* out, unsigned int& n)>;
bool verifyTimestampOver(const Bytes& token, const ImprintDigest& digest, X509_STORE* trusted, TimestampInfo& info,
                         std::string& why);

// The same for a token over data whose SHA-256 digest is given (a document timestamp).
bool verifyTimestampDigest(const Bytes& token, const Bytes& sha256Digest, X509_STORE* trusted, TimestampInfo& info,
                           std::string& why);
// The certificates a token carries (DER), the one that signed it first; genTime (when
// given) gets the token's time. Empty when the token is unreadable. Nothing is checked.
std::vector<Bytes> tokenCertificates(const Bytes& token, int64_t* genTime = nullptr);

// The signature timestamp token (DER) on a container's first SignerInfo; empty when none.
Bytes timestampTokenOf(const Bytes& container);

// The value of the first SignerInfo's signature of a DER SignedData ContentInfo; empty when there is none.
Bytes signatureValueOf(const Bytes& container);
// The container with one unsigned attribute (type oid, one value given as DER) on its
// first SignerInfo; empty when the container is not one we can extend (e.g. it has
// unsigned attributes already). Everything else keeps its bytes.
Bytes addUnsignedAttribute(const Bytes& container, const std::string& oid, const Bytes& valueDer);

struct TimestampSettings {
    std::string url;                  // the service; http or https
    long timeoutSeconds = 15;         // per request
    std::vector<std::string> caFiles; // trusted for the service's certificate
    bool operator==(const TimestampSettings& o) const {
        return url == o.url && timeoutSeconds == o.timeoutSeconds && caFiles == o.caFiles;
    }
};

// Room a signature gap needs for a token, on top of the container, before one was seen:
// a service certificate chain of up to 4 KB, the token's own structure and the attribute.
constexpr size_t kTimestampReserveDefault = 6144;

class TimestampClient {
public:
    explicit TimestampClient(TimestampSettings settings);

    // Stamps the container's signature value. On failure the signature is left as
    // it was, false is returned and why says what went wrong (also logged).
    bool stamp(Signature& signature, std::string& why);

    // Bytes to reserve in the gap for a token: the largest token this client has
    // received plus 1 KB, or kTimestampReserveDefault before the first one.
    size_t reservation() const;
    const TimestampSettings& settings() const { return used; }
    // Takes in what a copy of this client learnt of the service's tokens (requests may run on copies at once).
    void learnFrom(const TimestampClient& copy) { largestToken = std::max(largestToken, copy.largestToken); }

    // Asks for a token over SHA-256 of data and checks the answer.
    bool requestToken(const Bytes& data, Bytes& token, std::string& why);
    // The same for data already digested with SHA-256 (a document timestamp's byte ranges).
    bool requestDigestToken(const Bytes& sha256Digest, Bytes& token, std::string& why);

private:
    TimestampSettings used;
    size_t largestToken = 0;
};

} // namespace cms
} // namespace qseal
} // namespace Tarvik
