#pragma once
// The QC statements of a certificate (ETSI EN 319 412-5), read from its qcStatements
// extension.

#include <openssl/x509.h>

namespace Tarvik {

struct QcStatements {
    bool present = false;      // the extension is there
    bool compliance = false;   // QcCompliance: an EU qualified certificate
    bool sscd = false;         // QcSSCD: the key lies in a qualified signature creation device
    bool hasType = false;      // QcType given
    bool esign = false, eseal = false, web = false;
};

// false when the extension is there but damaged (or given twice); out then says nothing.
bool qcStatementsOf(const X509* cert, QcStatements& out);

} // namespace Tarvik
