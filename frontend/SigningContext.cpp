#include "frontend/SigningContext.h"

#include "cms/CadesUtil.h"
#include "cms/TrustStore.h"
#include "support/Log.h"

#include <algorithm>
#include <exception>

namespace Tarvik { namespace qseal { namespace cms {

namespace {
// Room for the signed attributes, signer info, algorithm identifiers and a signature
// value of up to 8192 bits, beyond the certificates themselves.
constexpr size_t kContainerMargin = 4096;
constexpr uint32_t kValueBuffer = 2048;
} // namespace

SigningContext::SigningContext(int32_t slot, bool q, int sessions, std::shared_ptr<const ListedCard> card)
    : slotIndex(slot), qualified(q), sessionsWanted(static_cast<size_t>(std::clamp(sessions, 1, kMaxSessions))),
      listed(std::move(card)) {
    if (!pkcs.init()) theLog << logError << "LibQsealPdf: pkcs11.init() returned false" << logEnd;
}

SigningContext::~SigningContext() {
    {
        std::lock_guard<std::mutex> g(poolLock);
        // The login is this run's: the next run asks for the PIN again. Every session of
        // the token is closed with it.
        pkcs.endLogin();
        idle.clear();
        closeLocked();
    }
    if (!pkcs.destroy()) theLog << logError << "LibQsealPdf: pkcs11.destroy() returned false" << logEnd;
}

bool SigningContext::loadTrustStore(const std::string& path) { return TrustStore::instance().loadFile(path); }

void SigningContext::closeLocked() {
    // Sessions lent to a signature are closed when they come back (generation).
    for (CK_SESSION_HANDLE s : idle) pkcs.closeSession(s);
    idle.clear();
    opened = 0;
    ++generation;
    ready = false;
}

bool SigningContext::open() {
    std::unique_lock<std::mutex> g(poolLock);
    poolChanged.wait(g, [this] { return lent == 0; });
    return openLocked();
}

bool SigningContext::openLocked() {
    closeLocked();
    // Nothing is lent now: the wrapper's own session is in no other thread's hands.
    auto fail = [this](const char* what) {
        theLog << logError << "LibQsealPdf: " << what << logEnd;
        if (pkcs.loginRefused()) refused = true;
        if (pkcs.sessionHandle() != 0) pkcs.CloseSession();
        return false;
    };
    // The card listed moments ago serves the first open; a card found anew is listed and read again.
    const std::shared_ptr<const ListedCard> card = std::move(listed);
    listed.reset();
    CK_FLAGS tokenFlags = 0;
    std::vector<SlotEntry*> slots;
    if (card && card->session != 0) {
        pkcs.adoptSession(card->slotId, card->session);
        tokenFlags = card->tokenFlags;
    } else if (card) {
        if (!pkcs.OpenSessionOnSlot(card->slotId)) return fail("pkcs11.OpenSession() returned false");
        tokenFlags = card->tokenFlags;
    } else {
        if (!pkcs.GetSlots(slots) || !pkcs.OpenSession(slotIndex)) return fail("pkcs11.OpenSession() returned false");
        tokenFlags = slots[static_cast<size_t>(slotIndex)]->tokenFlags;
    }
    X509* raw = nullptr;
    if (card && card->qualified == qualified && !card->certificate.empty()) {
        pkcs.useCertificate(card->certificate);
        const unsigned char* p = card->certificate.data();
        raw = d2i_X509(nullptr, &p, static_cast<long>(card->certificate.size()));
        if (!raw) return fail("pkcs11.GetCertificate() returned false");
    } else if (!pkcs.GetCertificateX509(qualified, &raw)) {
        return fail("pkcs11.GetCertificate() returned false");
    }
    X509Holder found;
    found.reset(raw);
    // Found anew after a card failure: only the card the run began with may sign on.
    if (!signerDer.empty() && found.derBytes() != signerDer) {
        changed = true;
        theLog << logError << "LibQsealPdf: the card was changed during the run: another certificate; nothing more is signed"
               << logEnd;
        pkcs.CloseSession();
        return false;
    }
    if (signerDer.empty()) signerDer = found.derBytes();
    std::vector<X509Holder> foundChain = getCertChain(found.get());
    const SigningPurpose foundPurpose = signingPurpose(found.get());
    if (foundPurpose != SigningPurpose::Fit)
        theLog << logError << "LibQsealPdf: the card's certificate is unfit for signing: " << signingPurposeProblem(found.get())
               << logEnd;
    {
        std::lock_guard<std::mutex> g(certLock);
        cert = std::move(found);
        chain = std::move(foundChain);
        purpose = foundPurpose;
    }
    // The key search logs the holder in: further sessions share that login.
    if (!pkcs.findKey(qualified, key)) return fail("no signing key on the card");
    const CK_SESSION_HANDLE first = pkcs.sessionHandle();
    // The key search logged the first session in where the token asks for a login, so it
    // need not be asked.
    const bool firstLoggedIn = (tokenFlags & CKF_LOGIN_REQUIRED) != 0;
    idle.push_back(first);
    while (idle.size() < sessionsWanted) {
        CK_SESSION_HANDLE more = 0;
        if (!pkcs.openSiblingSession(more)) break;
        // A session that does not share the first one's login would have the holder asked again.
        if (pkcs.sessionLoggedIn(more) != firstLoggedIn) {
            pkcs.closeSession(more);
            break;
        }
        idle.push_back(more);
    }
    if (idle.size() < sessionsWanted)
        theLog << logMessage << "LibQsealPdf: " << idle.size() << " of " << sessionsWanted
               << " card sessions open (the module or the token allows no more)" << logEnd;
    opened = idle.size();
    ready = true;
    return true;
}

Signature SigningContext::sign(const std::vector<unsigned char>& digest) {
    CK_SESSION_HANDLE session = 0;
    uint64_t lentIn = 0;
    {
        std::unique_lock<std::mutex> g(poolLock);
        for (;;) {
            // Every further try would cost one of the card's few PIN retries.
            if (refused || changed) return Signature();
            if (ready && !idle.empty()) break;
            // The card is found anew once the signatures under way in the old sessions are done.
            if (!ready && lent == 0) {
                if (!openLocked()) return Signature();
                continue;
            }
            poolChanged.wait(g);
        }
        if (purpose != SigningPurpose::Fit) return Signature();
        session = idle.back();
        idle.pop_back();
        ++lent;
        lentIn = generation;
    }
    bool cardFailed = false;
    CK_RV rv = CKR_OK;
    Bytes der;
    std::exception_ptr thrown;
    try {
        der = buildCadesContainer(digest, cert, chain, [&](const Bytes& data) {
            Bytes value(kValueBuffer);
            uint32_t length = kValueBuffer;
            int32_t kind = -1;
            if (data.size() > UINT32_MAX || !acPKCS11::signInSession(session, key, data.data(),
                                                                    static_cast<uint32_t>(data.size()), value.data(),
                                                                    length, kind, rv)) {
                theLog << logError << "CadesUtil: pkcs11.signString() returned " << rv << logEnd;
                cardFailed = true;
                return Bytes();
            }
            value.resize(length);
            return value;
        });
    } catch (...) {
        // The session goes back before the failure goes on: a lost one would hold every later signature.
        thrown = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> g(poolLock);
        --lent;
        if (acPKCS11::refusesLogin(rv)) refused = true;
        if (lentIn != generation) {
            pkcs.closeSession(session);
        } else {
            idle.push_back(session);
            if (cardFailed) closeLocked();
        }
    }
    poolChanged.notify_all();
    if (thrown) std::rethrow_exception(thrown);
    return Signature(der);
}

size_t SigningContext::sessionCount() const {
    std::lock_guard<std::mutex> g(poolLock);
    return opened;
}

SigningPurpose SigningContext::certificatePurpose() const {
    std::lock_guard<std::mutex> g(certLock);
    return purpose;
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
