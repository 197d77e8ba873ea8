#pragma once
// Checks the signatures of signed PDFs: what they cover, what changed after each of
// them, whether the CMS container verifies over the signed bytes, the signer's
// certificate, its purpose and chain, and the timestamp. The result is plain data that
// "quillmark-cli verify" prints and the window can show.

#include <openssl/x509_vfy.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tarvik { namespace qseal { namespace cms { class RevocationChecker; } } }

namespace Tarvik { namespace run {

struct SignatureReport {
    std::string field;        // full field name
    bool inForm = true;       // false: a signature widget on a page that /Fields does not list
    std::string subFilter;
    std::string signer;       // common name of the signer certificate
    std::string signingTime;  // claimed in the signed attributes (else /M), as "YYYY-MM-DD HH:MM:SS UTC"
    int64_t signedEnd = 0;    // end of the second range
    int64_t bytesAfter = 0;   // bytes of the file after it
    bool coversWholeFile = false;
    bool onlyIncrementalUpdates = false;     // what follows are incremental updates of the signed revision
    std::vector<std::string> addedLater;     // allowed additions after it: signatures, DSS, timestamps
    std::vector<std::string> modifications;  // changes after it that no signature allows
    int signerInfos = 0;                     // SignerInfos in the container (valid: exactly 1)
    bool signatureValue = false;             // the CMS signature over the signed attributes
    bool messageDigest = false;              // the message digest against the signed ranges
    std::string signingCertificate;          // "match", "mismatch" or "absent" (signing-certificate(-v2))
    std::string certificatePurpose;          // "ok", or the rule the signer certificate breaks
    bool chain = false;                      // reaches a trusted CA, each link's signature checked
    std::vector<std::string> chainNames;     // signer first
    bool certificateValid = false;           // every chain certificate valid at checkedAt
    std::string checkedAt;                   // the timestamp's time, else the time of the check
    bool hasTimestamp = false;
    bool timestampValid = false;
    std::string timestampTime;
    std::string timestampAuthority;
    std::vector<std::string> problems;       // empty: the signature itself is valid
    // Revocation of each certificate below the root of the signer's chain and of its
    // timestamp's chain, at provenAt: the time proven by the earliest covering timestamp.
    struct CertificateStatus {
        std::string name;
        std::string state;      // "good", "revoked" or "unknown"
        std::string source;     // "embedded" or "fetched"
        int64_t revokedAt = 0;
        std::string why;        // unknown: why
        std::vector<unsigned char> certificate, issuer;  // kept while unknown, for a fetch
    };
    std::vector<CertificateStatus> statuses;
    int64_t provenAt = 0;
    bool laterTimestamp = false;  // a valid document timestamp follows the signature
    bool dss = false;             // the document holds a /DSS
    // Derived by SettleRevocation from the above:
    std::string revocation;        // "good", "revoked", "unknown"; empty: no chain to check
    std::string revocationSource;  // "embedded", "fetched" or "embedded, fetched"
    std::string revokedAt;         // a revocation that counts: its time
    std::vector<std::string> revocationNotes;  // e.g. a revocation after the proven time
    std::string level;             // "B-B", "B-T", "B-LT", "B-LTA"; empty for a document timestamp
    bool offline = false;          // every status known from the document itself
    std::vector<std::string> missing;  // what offline validation lacks
    bool valid() const { return problems.empty() && revocation != "revoked"; }
    // "none" (covers the whole file), "additions" (only allowed additions follow), "modifications",
    // or "unknown" (no readable /ByteRange).
    std::string afterSigning() const;
};

struct VerifyReport {
    std::string path;
    std::string error;  // the file could not be checked (unreadable, encrypted)
    std::vector<SignatureReport> signatures;  // oldest first
    // The newest document timestamp's certificate runs out soon: the archive is due for renewal.
    bool renewalDue = false;
    std::string renewalNote;
    // Checked, signed, every signature valid, and nothing modified after any of them (only
    // allowed additions follow a signature that does not cover the whole file). With
    // requireRevocation also every certificate's revocation status known.
    bool ok(bool requireRevocation = false) const;
};

// The derived revocation fields of a signature from its statuses (again after a fetch).
void SettleRevocation(SignatureReport& s);
// The statuses still unknown asked of their OCSP responders and CRLs (through checker,
// which caches answers across documents).
void FetchMissingRevocation(VerifyReport& report, qseal::cms::RevocationChecker& checker);

// A document's signatures, from a read-only mapping of it (n bytes the caller keeps mapped,
// so a document of any size is checked in flat memory); trusted: the CAs a signer's (and a
// timestamp's) chain must reach.
VerifyReport VerifyMapped(const std::string& path, const unsigned char* bytes, size_t n, X509_STORE* trusted);

class DocumentReader;
// The document read and checked by a confined reader process (reader), which is
// handed the file and the trusted CAs' PEM text; a reader that fails leaves the
// report's error set. stop is asked while the reader works.
VerifyReport VerifyConfined(DocumentReader& reader, const std::string& path, const std::string& trustedPem,
                            const std::function<bool()>& stop = nullptr);
// The report as bytes for the way back from the reader, and read back.
std::string EncodeReport(const VerifyReport& report);
bool DecodeReport(const std::string& bytes, VerifyReport& report);

// The report as the CLI prints it: one line per signature, or one JSON object.
std::vector<std::string> ReportLines(const VerifyReport& report);
std::string ReportJson(const VerifyReport& report);

// "quillmark-cli verify [--json] [--ca FILE]... FILE|FOLDER...": 0 all valid, 1 otherwise, 2 usage.
// defaultCaFile gives the trusted-CA file when no --ca is given; usage is the help text.
int VerifyCommand(int argc, char** argv, const std::function<std::string()>& defaultCaFile, const char* usage);

}} // namespace Tarvik::run
