#pragma once
// Long-term validation of a document's signatures: the validation material (/DSS)
// and document timestamps, each in an incremental update of its own behind the
// unchanged input. Plain functions over bytes, for the confined document reader.

#include "cms/ASN1.h"
#include "pdf/Failure.h"
#include "pdf/Records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik::qseal {

class rawPdf;

// Entries read from an existing /DSS, each of its arrays and its /VRI, at most.
constexpr size_t kMaxDssEntries = 100000;

struct DssMaterial {
    std::vector<Bytes> certs, ocsps, crls;  // DER each (OCSP: the whole OCSPResponse)
    // key: upper-case hexadecimal SHA-1 of a signature's /Contents bytes (all of them,
    // padding included); the numbers index certs, ocsps and crls.
    struct Vri {
        std::string key;
        std::vector<size_t> certs, ocsps, crls;
    };
    std::vector<Vri> vri;
};

// Appends one incremental update that adds material to the catalog's /DSS: a stream per
// DER not yet there, the /Certs, /OCSPs and /CRLs arrays, /VRI entries with /Cert, /OCSP
// and /CRL. What an existing /DSS holds stays (the same references, its /VRI entries;
// an entry named again also keeps what it had). The /DSS is a new object the catalog
// names, so no object of a signed revision changes but the catalog. Nothing new to add:
// no update. 0, or a status; pdf is unchanged then, and failure (when given) says where and why.
int32_t appendDss(std::vector<unsigned char>& pdf, const DssMaterial& material, Failure* failure = nullptr);

// The same in two steps for a document too large to hold: the update built over the
// document's n bytes (mapped: a read-only file mapping, its pages given back behind each
// pass), and the file with the update appended read back through the strict reader.
struct DssUpdate {
    std::string bytes;            // to append; empty: nothing new to add
    size_t expected[3] = {0, 0, 0};  // entries of /Certs, /OCSPs and /CRLs the file then holds
};
int32_t buildDssUpdate(const unsigned char* pdf, size_t n, bool mapped, const DssMaterial& material, DssUpdate& update,
                       Failure* failure = nullptr);
int32_t checkDssReadback(const unsigned char* pdf, size_t n, bool mapped, const DssUpdate& update,
                         Failure* failure = nullptr);

// Appends one update prepared for a document timestamp (/DocTimeStamp, ETSI.RFC3161, a
// gap of gapBytes bytes as "0" digits) in an invisible field "Tarvik Zeitstempel (n)" on
// the first page, as the signature's update makes it. result: the digest over the byte
// ranges, hashCode, contentsOffset; pdf becomes the prepared file (unchanged on failure).
int32_t prepareDocumentTimestamp(std::vector<unsigned char>& pdf, int32_t gapBytes, HashResult& result,
                                 Failure* failure = nullptr);

// What a document holds for long-term validation.
struct LongTermInventory {
    struct Sig {
        std::string field, subFilter;
        Bytes contents;      // the DER in /Contents, its zero padding cut off by the DER length
        std::string vriKey;  // upper-case hexadecimal SHA-1 of all /Contents bytes
        int64_t signedEnd = 0;  // end of the second byte range
    };
    std::vector<Sig> signatures;  // signatures and document timestamps, in file order of their ranges
    std::vector<Bytes> certs, ocsps, crls;  // the /DSS's streams, decoded
};

// 0, or a status: the refusals of the reader (raw must be parsed), and PDFDSS_ERROR,
// PDFDUPKEY_ERROR or PDFSYNTAX_ERROR for a /DSS not read alike by every reader.
// Signatures whose /ByteRange or /Contents do not read are left out (logged). The
// refusal is recorded as raw's failure.
int32_t longTermInventory(const rawPdf& raw, LongTermInventory& out);

// The VRI key of a signature's /Contents bytes.
std::string vriKeyOf(const Bytes& contents);

} // namespace Tarvik::qseal
