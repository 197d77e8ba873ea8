#include "cms/QcStatements.h"

#include "cms/Der.h"
#include "cms/OpenSslOwned.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <string>

namespace Tarvik {
namespace {
constexpr const char* kQcStatementsExt = "1.3.6.1.5.5.7.1.3";
constexpr const char* kQcCompliance = "0.4.0.1862.1.1";
constexpr const char* kQcSscd = "0.4.0.1862.1.4";
constexpr const char* kQcType = "0.4.0.1862.1.6";
constexpr const char* kQcTypeEsign = "0.4.0.1862.1.6.1";
constexpr const char* kQcTypeEseal = "0.4.0.1862.1.6.2";
constexpr const char* kQcTypeWeb = "0.4.0.1862.1.6.3";
// More statements than any issuer writes; the loop stays bounded on hostile input.
constexpr int kMaxStatements = 64;

bool readTypes(DerCursor info, QcStatements& out) {
    DerCursor types;
    if (!info.getElement(der::kSequence, types) || !info.empty()) return false;
    out.hasType = true;
    for (int n = 0; !types.empty(); ++n) {
        std::string oid;
        if (n >= kMaxStatements || !types.getOid(oid)) return false;
        if (oid == kQcTypeEsign) out.esign = true;
        else if (oid == kQcTypeEseal) out.eseal = true;
        else if (oid == kQcTypeWeb) out.web = true;
    }
    return true;
}
} // namespace

bool qcStatementsOf(const X509* cert, QcStatements& out) {
    out = QcStatements();
    if (!cert) return false;
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> obj(OBJ_txt2obj(kQcStatementsExt, 1));
    int at = X509_get_ext_by_OBJ(cert, obj.get(), -1);
    if (at < 0) return true;
    if (X509_get_ext_by_OBJ(cert, obj.get(), at) >= 0) return false;
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(cert, at));
    if (!value) return false;
    DerCursor whole(ASN1_STRING_get0_data(value), static_cast<size_t>(ASN1_STRING_length(value)));
    DerCursor list;
    if (!whole.getElement(der::kSequence, list) || !whole.empty()) return false;
    QcStatements found;
    found.present = true;
    for (int n = 0; !list.empty(); ++n) {
        DerCursor statement;
        std::string id;
        if (n >= kMaxStatements || !list.getElement(der::kSequence, statement) || !statement.getOid(id)) return false;
        if (id == kQcCompliance) found.compliance = true;
        else if (id == kQcSscd) found.sscd = true;
        else if (id == kQcType) {
            if (found.hasType || !readTypes(statement, found)) return false;
        }
    }
    out = found;
    return true;
}

} // namespace Tarvik
