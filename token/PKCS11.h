#pragma once
// The program's only way to the smart card: the card middleware's PKCS#11 module
// ("qsealp11"), loaded at run time. The program never logs in; the module does.

#include "support/Uncopyable.h"
#include "token/CardModuleStatus.h"

#include <p11-kit-1/p11-kit/pkcs11.h>
#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik {

struct SlotEntry {
    CK_SLOT_ID slotId = 0;
    std::string label;   // the 32 label bytes, trailing blanks kept, cut at a NUL
    std::string serial;  // the 16 serial bytes, likewise
    CK_FLAGS tokenFlags = 0;  // the token's flags when it was listed
};

// A private key found on the card, kept for the signatures of a whole run.
struct CardKey {
    CK_OBJECT_HANDLE handle = 0;
    CK_KEY_TYPE type = 0;
};

// Labels of the two key pairs on the card.
const char* privateKeyLabel(bool qualified);
const char* certificateLabel(bool qualified);

class acPKCS11 : public Uncopyable {
public:
    acPKCS11();
    ~acPKCS11() override;

    bool init();
    bool destroy();

    // out receives the wrapper's own entries (still owned by the wrapper).
    bool GetSlots(std::vector<SlotEntry*>& out);
    bool OpenSession(int32_t slotIndex);
    // A session on a slot listed before (e.g. by the card list moments ago), without listing again.
    bool OpenSessionOnSlot(CK_SLOT_ID slot);
    // Hands the open session over to another wrapper (which adopts it): this one forgets it.
    CK_SESSION_HANDLE releaseSession();
    void adoptSession(CK_SLOT_ID slot, CK_SESSION_HANDLE s);
    bool CloseSession();
    // A further session on the token of the open session, for signing on another thread
    // (the token's login is shared by all of a program's sessions); false when the module
    // takes calls from one thread at a time only.
    bool openSiblingSession(CK_SESSION_HANDLE& out);
    // The same from several threads at once: touches nothing of the wrapper, the module's answer in rv.
    bool openSibling(CK_SESSION_HANDLE& out, CK_RV& rv) const;
    void closeSession(CK_SESSION_HANDLE s);
    // Ends the holder's login on the token of the last session opened and closes every
    // session there, so the next run asks for the PIN anew.
    void endLogin();
    // The holder is logged in as seen from this session (false too when the module cannot tell).
    bool sessionLoggedIn(CK_SESSION_HANDLE s) const;
    // The module was initialised for calls from several threads at once.
    static bool acceptsThreads();
    bool GetCertificate(bool qualified);
    // On success *out owns a new certificate object.
    bool GetCertificateX509(bool qualified, X509** out);
    // The certificate as read from this card moments ago, instead of reading it again.
    void useCertificate(const std::vector<unsigned char>& der);
    // outLen: in the capacity of output, out the signature length; keyKind 0 RSA, 1 EC.
    bool signString(const unsigned char* data, uint32_t length, unsigned char* output, uint32_t& outLen,
                    int32_t& keyKind, bool qualified);
    // The same in two steps, so that a run looks its key up once: the key whose label is
    // the qualified or advanced one, then a signature with it in the open session.
    bool findKey(bool qualified, CardKey& out);
    bool signWithKey(const CardKey& key, const unsigned char* data, uint32_t length, unsigned char* output,
                     uint32_t& outLen, int32_t& keyKind);
    // The same in a given session of this wrapper's token, the module's answer in rv. Touches
    // nothing of the wrapper: threads may sign at once, each in a session of its own.
    static bool signInSession(CK_SESSION_HANDLE s, const CardKey& key, const unsigned char* data, uint32_t length,
                              unsigned char* output, uint32_t& outLen, int32_t& keyKind, CK_RV& rv);
    bool hashString(const unsigned char* data, uint32_t length, std::vector<unsigned char>& out,
                    bool withDigestInfo);

    const std::vector<unsigned char>& certificateBytes() const { return certificate; }
    CK_SESSION_HANDLE sessionHandle() const { return session; }
    bool holdsModule() const { return module != nullptr; }
    // The module's answer to the last card call of a sign or look-up.
    CK_RV lastError() const { return lastRv; }
    // The holder could not be logged in: the PIN was refused, is locked, or the entry
    // was cancelled. Going on would only cost the card's retries.
    bool loginRefused() const { return refusesLogin(lastRv); }
    static bool refusesLogin(CK_RV rv);

    // Name the module is loaded by (the platform's library loader search order applies).
    static const char* moduleName();

    // What the last init found: whether the card module itself was loaded, and what it found
    // (its configuration file, the PKCS#11 module named there, what of them is missing).
    struct ModuleState {
        bool loaded = false;
        bool reported = false;  // the module told its status (our own card module does)
        QsealModuleStatus status{};
    };
    static ModuleState moduleState();
    // Slots the module lists with or without a token: the readers; -1 when it cannot tell.
    static long readerCount();

private:
    bool openSessionOnSlot(CK_SLOT_ID slot);
    // Searches in the open session until accept takes an object; false when none was taken.
    bool findFirst(CK_ATTRIBUTE* templ, CK_ULONG count, const std::function<bool(CK_OBJECT_HANDLE)>& accept);

    std::vector<std::unique_ptr<SlotEntry>> slots;
    CK_SESSION_HANDLE session = 0;
    CK_SLOT_ID sessionSlot = 0;
    bool everOpened = false;
    void* module = nullptr;
    std::vector<unsigned char> certificate;
    CK_RV lastRv = CKR_OK;
};

} // namespace Tarvik
