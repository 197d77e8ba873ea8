#pragma once
// What stays the same for every document of a run: the card's session, its key and
// certificate, and the chain from the trust store. A run opens one and signs each
// document's digest with it, so the card is asked only for the signature itself.

#include "cms/Signature.h"
#include "cms/SignerCheck.h"
#include "token/PKCS11.h"
#include "token/X509Holder.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik { namespace qseal { namespace cms {

class SigningContext {
public:
    SigningContext(int32_t slotIndex, bool qualified);
    ~SigningContext();
    SigningContext(const SigningContext&) = delete;
    SigningContext& operator=(const SigningContext&) = delete;

    // CAs.pem into the process-wide trust store (loading the same file again adds nothing).
    bool loadTrustStore(const std::string& path);
    // Opens the card's session and finds key, certificate and chain; false (logged)
    // when the card cannot be used now.
    bool open();
    // The container for one SHA-256 digest, or an empty signature. A card failure drops
    // what was kept, so that the next document finds the card anew or fails cleanly.
    Signature sign(const std::vector<unsigned char>& digest);

    const X509Holder& certificate() const { return cert; }
    // The card's certificate and the chain found for it (DER, certificate first); empty
    // while the card is not open. May be asked while another thread signs.
    std::vector<std::vector<unsigned char>> certificates() const;
    // What the card's certificate may do, checked once when the card is opened: a
    // certificate unfit for signing documents signs nothing.
    SigningPurpose certificatePurpose() const { return purpose; }
    // Upper bound of the container's size: the certificates it carries, the largest
    // signature value and the attributes, with a margin; 0 while no certificate is known.
    // May be asked while another thread signs.
    size_t containerReserve() const;
    // The holder could not be logged in (PIN refused, locked, entry cancelled).
    bool loginRefused() const { return pkcs.loginRefused(); }

private:
    void close();

    acPKCS11 pkcs;
    int32_t slotIndex;
    bool qualified;
    bool ready = false;
    CardKey key;
    X509Holder cert;
    std::vector<X509Holder> chain;
    SigningPurpose purpose = SigningPurpose::Missing;
    // Guards cert and chain against containerReserve() while sign() finds the card anew.
    mutable std::mutex certLock;
};

}}} // namespace Tarvik::qseal::cms
