#pragma once
// Checks the signatures of signed PDFs: what they cover, whether the CMS container
// verifies over the signed bytes, the signer's chain and certificate, and the
// timestamp. Used by "quillmark-cli verify".

#include <openssl/x509_vfy.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tarvik { namespace run {

struct SignatureCheck {
    std::string field;        // full field name
    std::string subFilter;
    std::string signer;       // common name of the signer certificate
    std::string signingTime;  // claimed in the signed attributes (else /M), as "YYYY-MM-DD HH:MM:SS UTC"
    int64_t signedEnd = 0;    // end of the second range
    int64_t bytesAfter = 0;   // bytes of the file after it
    bool coversWholeFile = false;
    bool onlyIncrementalUpdates = false;  // what follows are incremental updates of the signed revision
    bool signatureValue = false;          // the CMS signature over the signed attributes
    bool messageDigest = false;           // the message digest against the signed ranges
    std::string signingCertificate;       // "match", "mismatch" or "absent" (signing-certificate(-v2))
    bool chain = false;                   // reaches a trusted CA, each link's signature checked
    std::vector<std::string> chainNames;  // signer first
    bool certificateValid = false;        // every chain certificate valid at checkedAt
    std::string checkedAt;                // the timestamp's time, else the time of the check
    bool hasTimestamp = false;
    bool timestampValid = false;
    std::string timestampTime;
    std::string timestampAuthority;
    std::vector<std::string> problems;    // empty: the signature is valid
    bool valid() const { return problems.empty(); }
};

struct DocumentCheck {
    std::string path;
    std::string error;  // the file could not be checked (unreadable, encrypted)
    std::vector<SignatureCheck> signatures;  // oldest first
    // Checked, signed, every signature valid, and the newest covers the whole file.
    bool ok() const;
};

// trusted: the CAs a signer's (and a timestamp's) chain must reach.
DocumentCheck VerifyDocument(const std::string& path, X509_STORE* trusted);

// "quillmark-cli verify [--json] [--ca FILE]... FILE|FOLDER...": 0 all valid, 1 otherwise, 2 usage.
// defaultCaFile gives the trusted-CA file when no --ca is given; usage is the help text.
int VerifyCommand(int argc, char** argv, const std::function<std::string()>& defaultCaFile, const char* usage);

}} // namespace Tarvik::run
