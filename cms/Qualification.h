#pragma once
// Whether a signature is a qualified electronic signature, from the trusted lists
// (ETSI TS 119 615 for the use of the lists, TS 119 172-4 for the outcome).

#include "cms/TrustedList.h"

#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik {
namespace tl {

// One step of the decision at one time.
struct Step {
    std::string what;  // e.g. "CA/QC", "qualifiziert", "QSCD", "für E-Signaturen"
    bool yes = false;
    std::string reason;
};

struct AtTime {
    int64_t time = 0;
    std::string level;  // "QES", "AdES/QC" or "AdES"
    std::vector<Step> steps;
};

struct Qualification {
    std::string level;  // the weaker of both times
    AtTime issuance;    // at the certificate's notBefore
    AtTime proven;      // at the proven time of the signature
};

// chain: the signer's certificate first, then (optionally) its issuers. lists: read
// and verified lists (a list of lists contributes nothing by itself).
Qualification qualify(const std::vector<const X509*>& chain, const std::vector<List>& lists, int64_t provenTime);

struct TimestampQualification {
    bool qualified = false;
    std::string reason;
};

// tsa: the time-stamping unit's certificate; issuer: its CA or null. A granted TSA/QTST
// service that names the unit (or its CA) at the timestamp's time.
TimestampQualification qualifyTimestamp(const X509* tsa, const X509* issuer, const std::vector<List>& lists,
                                        int64_t time);

// The German words for a level: "Qualifizierte elektronische Signatur" …
std::string levelText(const std::string& level);

} // namespace tl
} // namespace Tarvik
