#pragma once
// What stays the same for every document of a run: the card's sessions, its key and
// certificate, and the chain from the trust store. A run opens one and signs each
// document's digest with it, so the card is asked only for the signature itself.
// A token that signs in parallel (a network HSM) gets several sessions, one per thread
// that signs; the holder logs in once, the login is the token's.

#include "cms/Signature.h"
#include "cms/SignerCheck.h"
#include "token/PKCS11.h"
#include "token/X509Holder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik { namespace qseal { namespace cms {

// A card the program listed moments before the run (quillmark-cli's card list): its slot and
// the certificate read then. The run's first open takes them instead of asking the card
// again (round trips to a card behind a network); it still logs in, and a card found anew
// later is read afresh and compared.
struct ListedCard {
    CK_SLOT_ID slotId = 0;
    CK_FLAGS tokenFlags = 0;
    CK_SESSION_HANDLE session = 0;  // the session it was read in, left open for the run (0: none)
    bool qualified = true;  // the kind of the certificate below
    std::vector<unsigned char> certificate;
};

class SigningContext {
public:
    static constexpr int kMaxSessions = 16;

    // sessions: signatures the token may make at once (1 to kMaxSessions; a smart card signs one at a time).
    SigningContext(int32_t slotIndex, bool qualified, int sessions = 1, std::shared_ptr<const ListedCard> listed = nullptr);
    ~SigningContext();
    SigningContext(const SigningContext&) = delete;
    SigningContext& operator=(const SigningContext&) = delete;

    // CAs.pem into the process-wide trust store (loading the same file again adds nothing).
    bool loadTrustStore(const std::string& path);
    // Opens the card's sessions and finds key, certificate and chain; false (logged)
    // when the card cannot be used now.
    bool open();
    // The container for one SHA-256 digest, or an empty signature. May be called from as
    // many threads at once as there are sessions (more wait for a free one). A card
    // failure drops what was kept, so that the next document finds the card anew (once
    // the signatures under way are done) or fails cleanly. After a refused login nothing
    // goes to the card any more.
    Signature sign(const std::vector<unsigned char>& digest);
    // Sessions open for signing now.
    size_t sessionCount() const;

    const X509Holder& certificate() const { return cert; }
    // The card's certificate and the chain found for it (DER, certificate first); empty
    // while the card is not open. May be asked while another thread signs.
    std::vector<std::vector<unsigned char>> certificates() const;
    // What the card's certificate may do, checked once when the card is opened: a
    // certificate unfit for signing documents signs nothing.
    SigningPurpose certificatePurpose() const;
    // Upper bound of the container's size: the certificates it carries, the largest
    // signature value and the attributes, with a margin; 0 while no certificate is known.
    // May be asked while another thread signs.
    size_t containerReserve() const;
    // The holder could not be logged in (PIN refused, locked, entry cancelled) in this
    // context's life: every further sign() fails at once, without asking the card.
    bool loginRefused() const { return refused; }
    // The card was found anew with another certificate than the one this context began
    // with: every further sign() fails at once, so one run signs for one signer only.
    bool cardChanged() const { return changed; }

private:
    // With poolLock held and no signature under way.
    bool openLocked();
    void closeLocked();

    acPKCS11 pkcs;
    int32_t slotIndex;
    bool qualified;
    size_t sessionsWanted;
    std::shared_ptr<const ListedCard> listed;  // for the first open only
    // The sessions: idle ones, and how many are lent to a signature. They are opened and
    // dropped only while none is lent, so key, cert, chain and purpose stay as they are
    // while any signature is under way.
    mutable std::mutex poolLock;
    std::condition_variable poolChanged;
    std::vector<CK_SESSION_HANDLE> idle;
    size_t lent = 0;
    size_t opened = 0;
    // Counts the times the sessions were dropped: a session lent before comes back closed.
    uint64_t generation = 0;
    bool ready = false;
    std::atomic<bool> refused{false};
    std::atomic<bool> changed{false};
    std::vector<unsigned char> signerDer;  // the certificate of the first open
    CardKey key;
    X509Holder cert;
    std::vector<X509Holder> chain;
    SigningPurpose purpose = SigningPurpose::Missing;
    // Guards cert, chain and purpose against the readers beside the signing threads.
    mutable std::mutex certLock;
};

}}} // namespace Tarvik::qseal::cms
