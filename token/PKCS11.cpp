#include "token/PKCS11.h"

#include "token/Digest.h"
#include "support/Messages.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Tarvik {

namespace {

// Process-wide: shared by every wrapper instance. Set up and torn down on one thread;
// signatures may come from several threads once the module accepts them (g_threads).
struct EntryTable {
    CK_C_Initialize C_Initialize;
    CK_C_Finalize C_Finalize;
    CK_C_GetInfo C_GetInfo;
    CK_C_GetSlotList C_GetSlotList;
    CK_C_GetSlotInfo C_GetSlotInfo;
    CK_C_GetTokenInfo C_GetTokenInfo;
    CK_C_OpenSession C_OpenSession;
    CK_C_CloseSession C_CloseSession;
    CK_C_CloseAllSessions C_CloseAllSessions;
    CK_C_Logout C_Logout;
    CK_C_GetSessionInfo C_GetSessionInfo;
    CK_C_FindObjectsInit C_FindObjectsInit;
    CK_C_FindObjects C_FindObjects;
    CK_C_FindObjectsFinal C_FindObjectsFinal;
    CK_C_GetAttributeValue C_GetAttributeValue;
    CK_C_SignInit C_SignInit;
    CK_C_Sign C_Sign;
};

bool g_initialised = false;
bool g_threads = false;
EntryTable g_fn{};
acPKCS11::ModuleState g_moduleState;

// The card module's own account of its start, where it gives one.
void noteModuleStatus(void* lib) {
    g_moduleState.loaded = true;
    g_moduleState.status = QsealModuleStatus{};
    auto status = reinterpret_cast<QsealModuleStatusFn>(dlsym(lib, "qsealp11_status"));
    g_moduleState.reported = status != nullptr;
    if (status) status(&g_moduleState.status);
    g_moduleState.status.config[sizeof g_moduleState.status.config - 1] = '\0';
    g_moduleState.status.module[sizeof g_moduleState.status.module - 1] = '\0';
}

template <typename F>
void resolve(void* lib, const char* name, F& slot) {
    slot = reinterpret_cast<F>(dlsym(lib, name));
}

std::string fixedText(const unsigned char* bytes, size_t n) {
    size_t len = 0;
    while (len < n && bytes[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(bytes), len);
}

std::string executableFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

constexpr size_t kMaxSlots = 128;
// Handles fetched per C_FindObjects call, and a bound on the whole search so that a
// module that never reports the end cannot hold the run.
constexpr CK_ULONG kHandlesPerCall = 64;
constexpr size_t kMaxFoundObjects = 100000;
// Attribute values are read at the size the module reports, up to this bound.
constexpr CK_ULONG kMaxAttributeSize = 1 << 20;

// Attributes read in one call where their values fit these buffers (a module behind a network
// answers each call in a round trip); larger ones are read at the size the module reports.
constexpr CK_ULONG kLabelRoom = 256;
constexpr CK_ULONG kCertificateRoom = 8192;

// Reads one attribute whole: the size first, then the value.
bool readAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                   std::vector<unsigned char>& out) {
    out.clear();
    CK_ATTRIBUTE probe = {type, nullptr, 0};
    if (g_fn.C_GetAttributeValue(session, object, &probe, 1) != CKR_OK) return false;
    if (probe.ulValueLen == CK_UNAVAILABLE_INFORMATION || probe.ulValueLen > kMaxAttributeSize) return false;
    out.resize(probe.ulValueLen);
    if (out.empty()) return true;
    CK_ATTRIBUTE attr = {type, out.data(), probe.ulValueLen};
    if (g_fn.C_GetAttributeValue(session, object, &attr, 1) != CKR_OK || attr.ulValueLen > out.size()) return false;
    out.resize(attr.ulValueLen);
    return true;
}

bool labelIs(const std::vector<unsigned char>& label, const std::string& want) {
    return label.size() == want.size() && std::equal(label.begin(), label.end(), want.begin());
}

// The label and one more attribute of an object in one call; each is read alone (size, then
// value) where the call cannot answer both into the buffers. fixed: the second value has
// exactly room's size (a number), else it may be shorter.
bool readLabelAnd(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_ULONG room, bool fixed,
                  std::vector<unsigned char>& label, std::vector<unsigned char>& value) {
    label.assign(kLabelRoom, 0);
    value.assign(room, 0);
    CK_ATTRIBUTE both[] = {{CKA_LABEL, label.data(), kLabelRoom}, {type, value.data(), room}};
    if (g_fn.C_GetAttributeValue(session, object, both, 2) == CKR_OK && both[0].ulValueLen <= kLabelRoom &&
        both[1].ulValueLen <= room && (!fixed || both[1].ulValueLen == room)) {
        label.resize(both[0].ulValueLen);
        value.resize(both[1].ulValueLen);
        return true;
    }
    return !fixed && readAttribute(session, object, CKA_LABEL, label) && readAttribute(session, object, type, value);
}

} // namespace

const char* privateKeyLabel(bool qualified) { return qualified ? "SK.CH.SIG" : "SK.CH.EKEY"; }
const char* certificateLabel(bool qualified) { return qualified ? "C.CH.SIG" : "C.CH.EKEY"; }

const char* acPKCS11::moduleName() {
#if defined(_WIN32)
    return "qsealp11.dll";
#else
    return "libqsealp11.so";
#endif
}

acPKCS11::acPKCS11() { init(); }

acPKCS11::~acPKCS11() = default;

bool acPKCS11::init() {
    if (g_initialised) return true;
    void* lib = dlopen(moduleName(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        // Interposed loaders (sanitizers) lose the caller's run path: look beside the executable.
        std::string besideExe = executableFolder();
        if (!besideExe.empty()) lib = dlopen((besideExe + "/" + moduleName()).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    g_moduleState = ModuleState{};
    if (!lib) {
        const char* why = dlerror();
        std::fprintf(stderr, tr("Das Kartenmodul ist nicht ladbar: %s\n"), why ? why : moduleName());
        module = nullptr;
        return false;
    }
    g_fn = EntryTable{};
    resolve(lib, "C_Initialize", g_fn.C_Initialize);
    resolve(lib, "C_Finalize", g_fn.C_Finalize);
    resolve(lib, "C_GetInfo", g_fn.C_GetInfo);
    resolve(lib, "C_GetSlotList", g_fn.C_GetSlotList);
    resolve(lib, "C_GetSlotInfo", g_fn.C_GetSlotInfo);
    resolve(lib, "C_GetTokenInfo", g_fn.C_GetTokenInfo);
    resolve(lib, "C_OpenSession", g_fn.C_OpenSession);
    resolve(lib, "C_CloseSession", g_fn.C_CloseSession);
    resolve(lib, "C_CloseAllSessions", g_fn.C_CloseAllSessions);
    resolve(lib, "C_Logout", g_fn.C_Logout);
    resolve(lib, "C_GetSessionInfo", g_fn.C_GetSessionInfo);
    resolve(lib, "C_FindObjectsInit", g_fn.C_FindObjectsInit);
    resolve(lib, "C_FindObjects", g_fn.C_FindObjects);
    resolve(lib, "C_FindObjectsFinal", g_fn.C_FindObjectsFinal);
    resolve(lib, "C_GetAttributeValue", g_fn.C_GetAttributeValue);
    resolve(lib, "C_SignInit", g_fn.C_SignInit);
    resolve(lib, "C_Sign", g_fn.C_Sign);

    bool initialisedModule = false;
    bool ok = g_fn.C_Initialize != nullptr;
    g_threads = false;
    if (ok) {
        // Without these arguments a module may take it that no two threads ever call it at
        // once (SoftHSM2 then drops its own locks); several card sessions sign at once.
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        CK_RV rv = g_fn.C_Initialize(&args);
        g_threads = rv == CKR_OK;
        if (rv == CKR_CANT_LOCK || rv == CKR_ARGUMENTS_BAD) rv = g_fn.C_Initialize(nullptr);
        ok = rv == CKR_OK;
        initialisedModule = ok;
    }
    noteModuleStatus(lib);
    if (!ok) {
        // Undo what this attempt did so a later init starts clean.
        if (initialisedModule && g_fn.C_Finalize) g_fn.C_Finalize(nullptr);
        g_fn = EntryTable{};
        g_threads = false;
        dlclose(lib);
        module = nullptr;
        return false;
    }
    module = lib;
    g_initialised = true;
    return true;
}

acPKCS11::ModuleState acPKCS11::moduleState() { return g_moduleState; }

long acPKCS11::readerCount() {
    CK_ULONG count = 0;
    if (!g_initialised || !g_fn.C_GetSlotList || g_fn.C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK) return -1;
    return static_cast<long>(std::min<CK_ULONG>(count, kMaxSlots));
}

bool acPKCS11::destroy() {
    if (module) {
        if (g_fn.C_Finalize) g_fn.C_Finalize(nullptr);
        g_fn = EntryTable{};
        dlclose(module);
        g_initialised = false;
        g_threads = false;
        module = nullptr;
    }
    return true;
}

bool acPKCS11::GetSlots(std::vector<SlotEntry*>& out) {
    out.clear();
    slots.clear();
    if (!g_initialised || !g_fn.C_GetSlotList) return false;
    // One call: a module with more readers than this is not served.
    CK_SLOT_ID ids[kMaxSlots] = {};
    CK_ULONG count = kMaxSlots;
    if (g_fn.C_GetSlotList(CK_TRUE, ids, &count) != CKR_OK) return false;
    count = std::min<CK_ULONG>(count, kMaxSlots);
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO token;
        CK_SLOT_INFO slot;
        if (!g_fn.C_GetTokenInfo || g_fn.C_GetTokenInfo(ids[i], &token) != CKR_OK) continue;
        if (!g_fn.C_GetSlotInfo || g_fn.C_GetSlotInfo(ids[i], &slot) != CKR_OK) continue;
        if (!(slot.flags & CKF_REMOVABLE_DEVICE)) continue;
        auto entry = std::make_unique<SlotEntry>();
        entry->slotId = ids[i];
        entry->label = fixedText(token.label, sizeof token.label);
        entry->serial = fixedText(token.serialNumber, sizeof token.serialNumber);
        entry->tokenFlags = token.flags;
        if (entry->serial.compare(0, 16, "0000000000000000") == 0) continue;
        slots.push_back(std::move(entry));
    }
    for (auto& s : slots) out.push_back(s.get());
    return true;
}

bool acPKCS11::refusesLogin(CK_RV rv) {
    return rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE || rv == CKR_PIN_EXPIRED ||
           rv == CKR_PIN_LOCKED || rv == CKR_FUNCTION_CANCELED;
}

bool acPKCS11::acceptsThreads() { return g_initialised && g_threads; }

bool acPKCS11::OpenSession(int32_t slotIndex) {
    if (slotIndex < 0 || static_cast<size_t>(slotIndex) >= slots.size()) return false;
    return openSessionOnSlot(slots[static_cast<size_t>(slotIndex)]->slotId);
}

bool acPKCS11::OpenSessionOnSlot(CK_SLOT_ID slot) { return openSessionOnSlot(slot); }

CK_SESSION_HANDLE acPKCS11::releaseSession() {
    const CK_SESSION_HANDLE s = session;
    session = 0;
    return s;
}

void acPKCS11::adoptSession(CK_SLOT_ID slot, CK_SESSION_HANDLE s) {
    session = s;
    sessionSlot = slot;
    everOpened = true;
}

bool acPKCS11::openSessionOnSlot(CK_SLOT_ID slot) {
    if (!g_initialised || !g_fn.C_OpenSession ||
        (lastRv = g_fn.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session)) != CKR_OK) {
        session = 0;
        return false;
    }
    sessionSlot = slot;
    everOpened = true;
    return true;
}

bool acPKCS11::CloseSession() {
    if (g_initialised && g_fn.C_CloseSession) g_fn.C_CloseSession(session);
    session = 0;
    return true;
}

bool acPKCS11::openSiblingSession(CK_SESSION_HANDLE& out) { return openSibling(out, lastRv); }

bool acPKCS11::openSibling(CK_SESSION_HANDLE& out, CK_RV& rv) const {
    out = 0;
    if (session == 0 || !acceptsThreads() || !g_fn.C_OpenSession) return false;
    if ((rv = g_fn.C_OpenSession(sessionSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &out)) != CKR_OK) {
        out = 0;
        return false;
    }
    return true;
}

void acPKCS11::closeSession(CK_SESSION_HANDLE s) {
    if (s == 0 || !g_initialised || !g_fn.C_CloseSession) return;
    g_fn.C_CloseSession(s);
    if (s == session) session = 0;
}

void acPKCS11::endLogin() {
    if (!g_initialised || !everOpened) return;
    // C_Logout needs a session of the token; a module may ignore it, but a token left
    // with no session of the program is logged out either way.
    CK_SESSION_HANDLE s = session;
    if (s == 0 && g_fn.C_OpenSession && g_fn.C_OpenSession(sessionSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &s) != CKR_OK)
        s = 0;
    if (s != 0 && g_fn.C_Logout) g_fn.C_Logout(s);
    if (g_fn.C_CloseAllSessions) g_fn.C_CloseAllSessions(sessionSlot);
    session = 0;
}

bool acPKCS11::sessionLoggedIn(CK_SESSION_HANDLE s) const {
    CK_SESSION_INFO info;
    if (s == 0 || !g_initialised || !g_fn.C_GetSessionInfo || g_fn.C_GetSessionInfo(s, &info) != CKR_OK) return false;
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
}

bool acPKCS11::findFirst(CK_ATTRIBUTE* templ, CK_ULONG count, const std::function<bool(CK_OBJECT_HANDLE)>& accept) {
    if (session == 0 || !g_initialised || !g_fn.C_FindObjectsInit || !g_fn.C_FindObjects || !g_fn.C_FindObjectsFinal)
        return false;
    if ((lastRv = g_fn.C_FindObjectsInit(session, templ, count)) != CKR_OK) return false;
    CK_OBJECT_HANDLE handles[kHandlesPerCall] = {};
    CK_RV rv = CKR_OK;
    bool accepted = false;
    // The search ends at the first object taken: the next handles are asked for only when
    // none of these was.
    for (size_t seen = 0; !accepted && seen < kMaxFoundObjects;) {
        CK_ULONG n = 0;
        rv = g_fn.C_FindObjects(session, handles, kHandlesPerCall, &n);
        if (rv != CKR_OK || n == 0) break;
        n = std::min<CK_ULONG>(n, kHandlesPerCall);
        seen += n;
        for (CK_ULONG i = 0; i < n && !accepted; ++i) accepted = accept(handles[i]);
    }
    CK_RV rvFinal = g_fn.C_FindObjectsFinal(session);
    lastRv = rv != CKR_OK ? rv : rvFinal;
    return rv == CKR_OK && rvFinal == CKR_OK && accepted;
}

bool acPKCS11::GetCertificate(bool qualified) {
    if (session == 0) return false;
    const std::string want = certificateLabel(qualified);
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_ATTRIBUTE templ[] = {
        {CKA_CLASS, &cls, sizeof cls},
        {CKA_LABEL, const_cast<char*>(want.data()), want.size()},
    };
    if (!g_fn.C_GetAttributeValue) return false;
    std::vector<unsigned char> label, der;
    bool unreadable = false;
    const bool found = findFirst(templ, 2, [&](CK_OBJECT_HANDLE h) {
        if (!readLabelAnd(session, h, CKA_VALUE, kCertificateRoom, false, label, der) || !labelIs(label, want))
            return false;
        const unsigned char* p = der.data();
        X509* parsed = der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        // The first certificate of that label decides.
        unreadable = parsed == nullptr;
        X509_free(parsed);
        return true;
    });
    if (!found || unreadable) return false;
    certificate = std::move(der);
    return true;
}

void acPKCS11::useCertificate(const std::vector<unsigned char>& der) { certificate = der; }

bool acPKCS11::GetCertificateX509(bool qualified, X509** out) {
    if (!out || !GetCertificate(qualified)) return false;
    const unsigned char* p = certificate.data();
    *out = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    return *out != nullptr;
}

bool acPKCS11::findKey(bool qualified, CardKey& out) {
    if (session == 0) return false;
    const std::string want = privateKeyLabel(qualified);
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE templ[] = {
        {CKA_CLASS, &cls, sizeof cls},
        {CKA_LABEL, const_cast<char*>(want.data()), want.size()},
    };
    if (!g_fn.C_GetAttributeValue) return false;
    std::vector<unsigned char> label, typeBytes;
    return findFirst(templ, 2, [&](CK_OBJECT_HANDLE h) {
        // The label must match whole: "SK.CH.SIG2" is another key.
        if (!readLabelAnd(session, h, CKA_KEY_TYPE, sizeof(CK_KEY_TYPE), true, label, typeBytes) || !labelIs(label, want))
            return false;
        CK_KEY_TYPE type = 0;
        std::memcpy(&type, typeBytes.data(), sizeof type);
        if (type != CKK_RSA && type != CKK_EC) return false;
        out.handle = h;
        out.type = type;
        return true;
    });
}

bool acPKCS11::signWithKey(const CardKey& key, const unsigned char* data, uint32_t length, unsigned char* output,
                           uint32_t& outLen, int32_t& keyKind) {
    return signInSession(session, key, data, length, output, outLen, keyKind, lastRv);
}

bool acPKCS11::signInSession(CK_SESSION_HANDLE s, const CardKey& key, const unsigned char* data, uint32_t length,
                             unsigned char* output, uint32_t& outLen, int32_t& keyKind, CK_RV& rv) {
    if (s == 0 || length == 0 || !data || !output || !g_initialised || !g_fn.C_SignInit || !g_fn.C_Sign) return false;
    CK_MECHANISM mech = {0, nullptr, 0};
    bool withDigestInfo = false;
    if (key.type == CKK_RSA) {
        mech.mechanism = CKM_RSA_PKCS;
        keyKind = 0;
        withDigestInfo = true;
    } else if (key.type == CKK_EC) {
        mech.mechanism = CKM_ECDSA;
        keyKind = 1;
    } else {
        return false;
    }
    std::vector<unsigned char> digest;
    if (!computeDigest(data, length, digest, HashSHA256, withDigestInfo)) return false;
    if ((rv = g_fn.C_SignInit(s, &mech, key.handle)) != CKR_OK) return false;
    CK_ULONG n = outLen;
    if ((rv = g_fn.C_Sign(s, digest.data(), digest.size(), output, &n)) != CKR_OK) return false;
    if (n > outLen) return false;
    outLen = static_cast<uint32_t>(n);
    return true;
}

bool acPKCS11::signString(const unsigned char* data, uint32_t length, unsigned char* output, uint32_t& outLen,
                          int32_t& keyKind, bool qualified) {
    if (session == 0 || length == 0 || !data || !output) return false;
    CardKey key;
    return findKey(qualified, key) && signWithKey(key, data, length, output, outLen, keyKind);
}

bool acPKCS11::hashString(const unsigned char* data, uint32_t length, std::vector<unsigned char>& out,
                          bool withDigestInfo) {
    if (!data) return false;
    return computeDigest(data, length, out, HashSHA256, withDigestInfo);
}

} // namespace Tarvik
