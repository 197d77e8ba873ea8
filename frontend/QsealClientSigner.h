#pragma once
// The card-middleware signer: lists the cards, reads their certificates and has
// the card sign a document digest as a CAdES container.

#include "cms/Signature.h"
#include "pdf/Records.h"
#include "token/PKCS11.h"

#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik { namespace qseal { namespace cms {

class Signer {
public:
    virtual bool loadTrustStore(const std::string& path) = 0;
    virtual Signature sign() = 0;
    virtual ~Signer() = default;
};

// The value every failed signature compares equal to.
const Signature& emptySignature();

class QsealClientSigner : public Signer {
public:
    // Slot 0, qualified, no digest: the form kept for listing cards.
    QsealClientSigner();
    QsealClientSigner(int32_t slotIndex, bool qualified, const HashResult& hashResult);
    ~QsealClientSigner() override;

    void GetSlots(std::vector<SlotEntry*>& out);
    // The qualified or advanced certificate of a slot (per the signer's kind), owned by the caller.
    // handOver: the session the certificate was read in stays open for the caller (0 when none).
    X509* GetCertificate(int32_t slotIndex, CK_SESSION_HANDLE* handOver = nullptr);
    bool loadTrustStore(const std::string& path) override;
    Signature sign() override;

private:
    acPKCS11 pkcs;
    std::vector<unsigned char> digest;
    int32_t hashCode = 0;
    int32_t slotIndex = 0;
    bool qualified = true;
};

}}} // namespace Tarvik::qseal::cms
