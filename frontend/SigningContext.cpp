#include "frontend/SigningContext.h"

#include "cms/CadesUtil.h"
#include "cms/TrustStore.h"
#include "support/Log.h"

namespace Tarvik { namespace qseal { namespace cms {

namespace {
// Room for the signed attributes, signer info, algorithm identifiers and a signature
// value of up to 8192 bits, beyond the certificates themselves.
constexpr size_t kContainerMargin = 4096;
constexpr uint32_t kValueBuffer = 2048;
} // namespace

SigningContext::SigningContext(int32_t slot, bool q) : slotIndex(slot), qualified(q) {
    if (!pkcs.init()) theLog << logError << "LibQsealPdf: pkcs11.init() returned false" << logEnd;
}

SigningContext::~SigningContext() {
    close();
    if (!pkcs.destroy()) theLog << logError << "LibQsealPdf: pkcs11.destroy() returned false" << logEnd;
}

bool SigningContext::loadTrustStore(const std::string& path) { return TrustStore::instance().loadFile(path); }

void SigningContext::close() {
    if (pkcs.sessionHandle() != 0) pkcs.CloseSession();
    ready = false;
}

bool SigningContext::open() {
    close();
    std::vector<SlotEntry*> slots;
    if (!pkcs.GetSlots(slots) || !pkcs.OpenSession(slotIndex)) {
        theLog << logError << "LibQsealPdf: pkcs11.OpenSession() returned false" << logEnd;
        return false;
    }
    X509* raw = nullptr;
    if (!pkcs.GetCertificateX509(qualified, &raw)) {
        theLog << logError << "LibQsealPdf: pkcs11.GetCertificate() returned false" << logEnd;
        close();
        return false;
    }
    X509Holder found;
    found.reset(raw);
    std::vector<X509Holder> foundChain = getCertChain(found.get());
    purpose = signingPurpose(found.get());
    if (purpose != SigningPurpose::Fit)
        theLog << logError << "LibQsealPdf: the card's certificate is unfit for signing: " << signingPurposeProblem(found.get())
               << logEnd;
    {
        std::lock_guard<std::mutex> g(certLock);
        cert = std::move(found);
        chain = std::move(foundChain);
    }
    if (!pkcs.findKey(qualified, key)) {
        theLog << logError << "LibQsealPdf: no signing key on the card" << logEnd;
        close();
        return false;
    }
    ready = true;
    return true;
}

Signature SigningContext::sign(const std::vector<unsigned char>& digest) {
    if (!ready && !open()) return Signature();
    if (purpose != SigningPurpose::Fit) return Signature();
    bool cardFailed = false;
    const Bytes der = buildCadesContainer(digest, cert, chain, [&](const Bytes& data) {
        Bytes value(kValueBuffer);
        uint32_t length = kValueBuffer;
        int32_t kind = -1;
        if (data.size() > UINT32_MAX ||
            !pkcs.signWithKey(key, data.data(), static_cast<uint32_t>(data.size()), value.data(), length, kind)) {
            theLog << logError << "CadesUtil: pkcs11.signString() returned " << pkcs.lastError() << logEnd;
            cardFailed = true;
            return Bytes();
        }
        value.resize(length);
        return value;
    });
    if (cardFailed) close();
    return Signature(der);
}

std::vector<std::vector<unsigned char>> SigningContext::certificates() const {
    std::lock_guard<std::mutex> lock(certLock);
    std::vector<std::vector<unsigned char>> out;
    if (cert.empty()) return out;
    out.push_back(cert.derBytes());
    for (const auto& c : chain) out.push_back(c.derBytes());
    return out;
}

size_t SigningContext::containerReserve() const {
    std::lock_guard<std::mutex> g(certLock);
    // Not open yet (card missing): 0 lets the engine use its usual gap.
    if (cert.empty()) return 0;
    size_t total = cert.derBytes().size() + kContainerMargin;
    for (const auto& c : chain) total += c.derBytes().size();
    return total;
}

}}} // namespace Tarvik::qseal::cms
