#include "frontend/QsealClientSigner.h"

#include "support/Base64.h"
#include "cms/CadesUtil.h"
#include "cms/TrustStore.h"
#include "support/Log.h"
#include "token/X509Holder.h"

namespace Tarvik { namespace qseal { namespace cms {

const Signature& emptySignature() {
    static const Signature empty;
    return empty;
}

QsealClientSigner::QsealClientSigner() = default;

QsealClientSigner::QsealClientSigner(int32_t slot, bool q, const HashResult& hashResult)
    : digest(hashResult.digest), hashCode(hashResult.hashCode), slotIndex(slot), qualified(q) {
    if (!pkcs.init()) theLog << logError << "LibQsealPdf: pkcs11.init() returned false" << logEnd;
}

QsealClientSigner::~QsealClientSigner() {
    if (!pkcs.destroy()) theLog << logError << "LibQsealPdf: pkcs11.destroy() returned false" << logEnd;
}

void QsealClientSigner::GetSlots(std::vector<SlotEntry*>& out) {
    if (!pkcs.GetSlots(out)) theLog << logError << "LibQsealPdf: pkcs11.GetSlots() returned false" << logEnd;
}

X509* QsealClientSigner::GetCertificate(int32_t slot, CK_SESSION_HANDLE* handOver) {
    if (handOver) *handOver = 0;
    if (!pkcs.OpenSession(slot)) theLog << logError << "LibQsealPdf: pkcs11.OpenSession() returned false" << logEnd;
    X509Holder parsed;
    if (pkcs.GetCertificate(qualified)) parsed.loadDer(pkcs.certificateBytes());
    if (parsed.empty()) {
        theLog << logError << "LibQsealPdf: pkcs11.GetCertificate() returned false" << logEnd;
        // Nothing else will use this session: close it rather than leave it open on the card.
        pkcs.CloseSession();
        return nullptr;
    }
    if (handOver) *handOver = pkcs.releaseSession();
    else if (!pkcs.CloseSession()) theLog << logError << "LibQsealPdf: pkcs11.CloseSession() returned false" << logEnd;
    return dupCertificate(parsed.get());
}

bool QsealClientSigner::loadTrustStore(const std::string& path) { return TrustStore::instance().loadFile(path); }

Signature QsealClientSigner::sign() {
    const std::string cms = getSignature(base64Encode(digest), qualified, pkcs, slotIndex);
    if (cms.empty()) return Signature();
    CadesSignature cades(cms);
    return Signature(cades.getBytes());
}

}}} // namespace Tarvik::qseal::cms
