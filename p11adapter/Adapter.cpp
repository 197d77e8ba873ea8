// qsealp11: forwards every PKCS#11 call to the real module named in its configuration
// and, like a card middleware, logs the holder in by itself: when a session searches
// for private keys or starts a signature on a token that is not logged in, and again
// (context-specific) for keys that demand authentication for every use.

// Exported entry points keep default visibility; everything else is hidden.
#pragma GCC visibility push(default)
#include <p11-kit-1/p11-kit/pkcs11.h>
#pragma GCC visibility pop

#include "p11adapter/AdapterConfig.h"
#include "p11adapter/PinSource.h"
#include "support/Messages.h"
#include "token/CardModuleStatus.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <string.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using qsealp11::Config;
using qsealp11::PinBuffer;

std::mutex g_lock;
Config g_cfg;
CK_FUNCTION_LIST* g_real = nullptr;
CK_FUNCTION_LIST g_list;
std::string g_loadedModule;
// One idle session per slot whose holder has logged in: the login lasts while any
// session of the process is open, so the holder authenticates once per run, as
// with a card middleware, instead of once per document. Closed by C_Finalize.
std::map<CK_SLOT_ID, CK_SESSION_HANDLE> g_holdingSessions;
// A PIN the card refused is never offered again in this run: each try costs one
// of the card's few retries. Cleared by C_Finalize.
std::map<CK_SLOT_ID, CK_RV> g_failedLogins;
// What the program signs, for the PIN prompt ("f\xC3\xBCr die qualifizierte Signatur von 3 Dokumenten");
// set by the program through qsealp11_set_purpose before it signs.
std::string g_purpose;
// Signatures begun so far, for the faults that strike after a number of them; the
// program may sign in several sessions at once.
std::atomic<unsigned long> g_signatures{0};

bool removed() { return g_cfg.faultRemoved && g_signatures >= g_cfg.removedAfter; }
// The swapped fault struck already: the other token is the one in the reader now.
std::atomic<bool> g_swapped{false};
// The session-closed fault struck already (it strikes once per run).
std::atomic<bool> g_sessionDropped{false};
// One login at a time: sessions that need the holder while another one asks wait for
// that login and share it, so the holder is asked once and the card tried once.
std::mutex g_loginLock;

// The token's state, with the PIN state a test asked the card to report.
CK_RV tokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO& token) {
    CK_RV rv = g_real->C_GetTokenInfo(slot, &token);
    if (rv == CKR_OK) token.flags |= g_cfg.pinFlags;
    return rv;
}

bool isPinRefusal(CK_RV rv) {
    return rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE || rv == CKR_PIN_EXPIRED ||
           rv == CKR_PIN_LOCKED;
}

// The real module stays mapped until the process ends: foreign modules often keep
// state beyond C_Finalize, and leak reports need their symbols.
// What the last start found, for qsealp11_status.
QsealModuleStatus g_status{};

void noteStatus(int problem, const Config& cfg) {
    g_status.problem = problem;
    std::snprintf(g_status.config, sizeof g_status.config, "%s", cfg.path.c_str());
    std::snprintf(g_status.module, sizeof g_status.module, "%s", cfg.module.c_str());
}

CK_RV loadReal() {
    std::string error;
    Config cfg;
    if (!qsealp11::loadConfig(cfg, error)) {
        noteStatus(access(cfg.path.c_str(), F_OK) == 0 ? QSEAL_BAD_CONFIGURATION : QSEAL_NO_CONFIGURATION, cfg);
        std::fprintf(stderr, "qsealp11: %s\n", error.c_str());
        return CKR_GENERAL_ERROR;
    }
    if (g_real && cfg.module == g_loadedModule) {
        g_cfg = cfg;
        noteStatus(QSEAL_MODULE_READY, cfg);
        return CKR_OK;
    }
    void* lib = dlopen(cfg.module.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto getList = lib ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST* real = nullptr;
    if (!getList || getList(&real) != CKR_OK || !real) {
        noteStatus(QSEAL_MODULE_MISSING, cfg);
        std::fprintf(stderr, Tarvik::tr("qsealp11: das PKCS#11-Modul %s (eingetragen in %s) ist nicht ladbar\n"),
                     cfg.module.c_str(), cfg.path.c_str());
        return CKR_GENERAL_ERROR;
    }
    noteStatus(QSEAL_MODULE_READY, cfg);
    g_cfg = cfg;
    g_real = real;
    g_loadedModule = cfg.module;
    return CKR_OK;
}

void trace(const char* entry) {
    if (g_cfg.trace.empty()) return;
    int fd = open(g_cfg.trace.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string line = std::string(entry) + "\n";
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

std::string trimmed(const unsigned char* bytes, size_t n) {
    std::string s(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), n));
    size_t e = s.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

void holdLogin(CK_SESSION_HANDLE session) {
    CK_SESSION_INFO info;
    if (g_real->C_GetSessionInfo(session, &info) != CKR_OK) return;
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_holdingSessions.count(info.slotID)) return;
    CK_SESSION_HANDLE held = 0;
    if (g_real->C_OpenSession(info.slotID, CKF_SERIAL_SESSION, nullptr, nullptr, &held) == CKR_OK)
        g_holdingSessions[info.slotID] = held;
}

CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const CK_TOKEN_INFO& token) {
    CK_SESSION_INFO info;
    CK_RV rv = g_real->C_GetSessionInfo(session, &info);
    if (rv != CKR_OK) return rv;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto failed = g_failedLogins.find(info.slotID);
        if (failed != g_failedLogins.end()) {
            trace("adapter-login:refused-again");
            return failed->second;
        }
    }
    const std::string card = trimmed(token.label, sizeof token.label);
    if (token.flags & CKF_USER_PIN_LOCKED) {
        std::fprintf(stderr, Tarvik::tr("qsealp11: die PIN der Karte %s ist gesperrt\n"), card.c_str());
        return CKR_PIN_LOCKED;
    }
    if (token.flags & CKF_PROTECTED_AUTHENTICATION_PATH) {
        trace(user == CKU_CONTEXT_SPECIFIC ? "adapter-login:context-pinpad" : "adapter-login:user-pinpad");
#ifdef QSEALP11_FAULTS
        if (g_cfg.faultPinpad) {
            PinBuffer pad;
            rv = qsealp11::readPinFile(g_cfg.pinFile, pad);
            if (rv == CKR_OK) rv = g_real->C_Login(session, user, pad.data(), pad.size());
        } else
#endif
        rv = g_real->C_Login(session, user, nullptr, 0);
    } else {
        PinBuffer pin;
        // The holder reads it in the pinentry, or on standard error, in the program's language.
        std::string warning;
        if (token.flags & CKF_USER_PIN_FINAL_TRY)
            warning = Tarvik::tr("Achtung: Dies ist der letzte Versuch, eine falsche PIN sperrt die Karte.");
        else if (token.flags & CKF_USER_PIN_COUNT_LOW)
            warning = Tarvik::tr("Achtung: Es wurde schon eine falsche PIN eingegeben.");
        if (!g_cfg.pinentry.empty()) {
            std::string purpose;
            {
                std::lock_guard<std::mutex> guard(g_lock);
                purpose = g_purpose;
            }
            const bool signing = user == CKU_CONTEXT_SPECIFIC;
            char asked[1024];
            if (purpose.empty())
                std::snprintf(asked, sizeof asked,
                              signing ? Tarvik::tr("Bitte die PIN zum Signieren mit der Karte \xE2\x80\x9E%s\xE2\x80\x9C eingeben.")
                                      : Tarvik::tr("Bitte die PIN der Karte \xE2\x80\x9E%s\xE2\x80\x9C eingeben."),
                              card.c_str());
            else
                std::snprintf(asked, sizeof asked,
                              signing ? Tarvik::tr("Bitte die PIN zum Signieren mit der Karte \xE2\x80\x9E%s\xE2\x80\x9C eingeben (%s).")
                                      : Tarvik::tr("Bitte die PIN der Karte \xE2\x80\x9E%s\xE2\x80\x9C eingeben (%s)."),
                              card.c_str(), purpose.c_str());
            const std::string text = (warning.empty() ? std::string() : warning + "\n") + asked;
            rv = qsealp11::askPinentry(g_cfg.pinentry, text, pin);
        } else if (!g_cfg.pinFile.empty()) {
            // A stored PIN is never risked on the card's last try.
            if (token.flags & CKF_USER_PIN_FINAL_TRY) {
                std::fprintf(stderr, Tarvik::tr("qsealp11: %s Die PIN-Datei wird an der Karte %s nicht versucht.\n"),
                             warning.c_str(), card.c_str());
                return CKR_FUNCTION_CANCELED;
            }
            if (!warning.empty()) std::fprintf(stderr, Tarvik::tr("qsealp11: %s (Karte %s)\n"), warning.c_str(), card.c_str());
            rv = qsealp11::readPinFile(g_cfg.pinFile, pin);
        } else {
            std::fprintf(stderr, Tarvik::tr("qsealp11: in %s ist keine PIN-Abfrage eingetragen (pinentry = ...)\n"),
                         g_cfg.path.c_str());
            rv = CKR_GENERAL_ERROR;
        }
        if (rv != CKR_OK) return rv;
        trace(user == CKU_CONTEXT_SPECIFIC ? "adapter-login:context" : "adapter-login:user");
        rv = g_real->C_Login(session, user, pin.data(), pin.size());
        pin.wipe();
    }
    if (rv == CKR_USER_ALREADY_LOGGED_IN) rv = CKR_OK;
    if (isPinRefusal(rv)) {
        std::fprintf(stderr, Tarvik::tr("qsealp11: die Karte %s hat die PIN abgelehnt\n"), card.c_str());
        std::lock_guard<std::mutex> guard(g_lock);
        g_failedLogins[info.slotID] = rv;
    }
    if (rv == CKR_OK && user == CKU_USER) holdLogin(session);
    return rv;
}

bool loggedIn(const CK_SESSION_INFO& info) {
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS || info.state == CKS_RW_SO_FUNCTIONS;
}

CK_RV ensureLoggedIn(CK_SESSION_HANDLE session) {
    CK_SESSION_INFO info;
    CK_RV rv = g_real->C_GetSessionInfo(session, &info);
    if (rv != CKR_OK) return rv;
    if (loggedIn(info)) return CKR_OK;
    std::lock_guard<std::mutex> one(g_loginLock);
    // Another session may have logged the holder in meanwhile: the login is the token's.
    if ((rv = g_real->C_GetSessionInfo(session, &info)) != CKR_OK) return rv;
    if (loggedIn(info)) return CKR_OK;
    CK_TOKEN_INFO token;
    rv = tokenInfo(info.slotID, token);
    if (rv != CKR_OK) return rv;
    if (!(token.flags & CKF_LOGIN_REQUIRED)) return CKR_OK;
    return login(session, CKU_USER, token);
}

bool searchesPrivateKeys(const CK_ATTRIBUTE* templ, CK_ULONG count) {
    for (CK_ULONG i = 0; templ && i < count; ++i) {
        if (templ[i].type == CKA_CLASS && templ[i].pValue && templ[i].ulValueLen == sizeof(CK_OBJECT_CLASS) &&
            *static_cast<const CK_OBJECT_CLASS*>(templ[i].pValue) == CKO_PRIVATE_KEY)
            return true;
    }
    return false;
}

bool alwaysAuthenticate(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
    CK_BBOOL flag = CK_FALSE;
    CK_ATTRIBUTE a = {CKA_ALWAYS_AUTHENTICATE, &flag, sizeof flag};
    return g_real->C_GetAttributeValue(session, key, &a, 1) == CKR_OK && a.ulValueLen == sizeof flag && flag == CK_TRUE;
}

// Ends a pending signature operation: a failed call of C_Sign ends it, a finished one too.
void endOperation(CK_SESSION_HANDLE session) {
    unsigned char data[32] = {};
    unsigned char scratch[1024];
    CK_ULONG n = sizeof scratch;
    g_real->C_Sign(session, data, sizeof data, scratch, &n);
    explicit_bzero(scratch, sizeof scratch);
}

// Overrides that the function list and the named entry points share.
CK_RV adInitialize(void* args) {
    std::lock_guard<std::mutex> guard(g_lock);
    CK_RV rv = loadReal();
    return rv != CKR_OK ? rv : g_real->C_Initialize(args);
}

CK_RV adFinalize(void* reserved) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_holdingSessions.clear();  // the real module closes them with everything else
        g_failedLogins.clear();
        g_signatures = 0;
        g_sessionDropped = false;
        g_swapped = false;
    }
    return g_real ? g_real->C_Finalize(reserved) : CKR_CRYPTOKI_NOT_INITIALIZED;
}

// The program ends the holder's login when its run ends: the session kept for the login goes
// too, and a PIN refused in that run may be tried again by the next.
void forgetLogin(CK_SLOT_ID slot, bool closeHeld) {
    CK_SESSION_HANDLE held = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto h = g_holdingSessions.find(slot);
        if (h != g_holdingSessions.end()) {
            held = h->second;
            g_holdingSessions.erase(h);
        }
        g_failedLogins.erase(slot);
    }
    if (closeHeld && held != 0) g_real->C_CloseSession(held);
}

CK_RV adLogout(CK_SESSION_HANDLE session) {
    if (!g_real) return CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_SESSION_INFO info;
    const bool known = g_real->C_GetSessionInfo(session, &info) == CKR_OK;
    CK_RV rv = g_real->C_Logout(session);
    if (known) forgetLogin(info.slotID, true);
    return rv;
}

CK_RV adCloseAllSessions(CK_SLOT_ID slot) {
    if (!g_real) return CKR_CRYPTOKI_NOT_INITIALIZED;
    forgetLogin(slot, false);  // the real module closes the held session with the others
    return g_real->C_CloseAllSessions(slot);
}

// A reader whose card is not initialised holds no usable card: it is not listed.
CK_RV adGetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) {
    if (!g_real) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!count) return CKR_ARGUMENTS_BAD;
    if (removed() && tokenPresent) {
        *count = 0;
        return CKR_OK;
    }
    if (!tokenPresent) return g_real->C_GetSlotList(tokenPresent, list, count);
    CK_ULONG n = 0;
    CK_RV rv = g_real->C_GetSlotList(CK_TRUE, nullptr, &n);
    if (rv != CKR_OK) return rv;
    std::vector<CK_SLOT_ID> all(n);
    if (n > 0 && (rv = g_real->C_GetSlotList(CK_TRUE, all.data(), &n)) != CKR_OK) return rv;
    all.resize(std::min<CK_ULONG>(n, all.size()));
    std::vector<CK_SLOT_ID> usable;
    for (CK_SLOT_ID id : all) {
        CK_TOKEN_INFO token;
        if (g_real->C_GetTokenInfo(id, &token) != CKR_OK || !(token.flags & CKF_TOKEN_INITIALIZED)) continue;
        if (g_cfg.faultSwapped && !g_cfg.swapLabel.empty() && (trimmed(token.label, sizeof token.label) == g_cfg.swapLabel) != g_swapped.load()) continue;
        usable.push_back(id);
    }
    if (!list) {
        *count = usable.size();
        return CKR_OK;
    }
    if (*count < usable.size()) {
        *count = usable.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < usable.size(); ++i) list[i] = usable[i];
    *count = usable.size();
    return CKR_OK;
}

CK_RV adFindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count) {
    if (!g_real) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (searchesPrivateKeys(templ, count)) {
        CK_RV rv = ensureLoggedIn(session);
        if (rv != CKR_OK) return rv;
    }
    return g_real->C_FindObjectsInit(session, templ, count);
}

CK_RV adSignInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    if (!g_real) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (g_cfg.faultSessionClosed && g_signatures >= g_cfg.sessionClosedAfter && !g_sessionDropped.exchange(true)) {
        // The real module drops the program's session, as after a reader hiccup.
        g_real->C_CloseSession(session);
    }
    CK_RV rv = ensureLoggedIn(session);
    if (rv != CKR_OK) return rv;
    rv = g_real->C_SignInit(session, mechanism, key);
    if (rv != CKR_OK || !alwaysAuthenticate(session, key)) return rv;
    CK_SESSION_INFO info;
    CK_TOKEN_INFO token;
    if ((rv = g_real->C_GetSessionInfo(session, &info)) != CKR_OK) return rv;
    if ((rv = tokenInfo(info.slotID, token)) == CKR_OK) {
        std::lock_guard<std::mutex> one(g_loginLock);
        rv = login(session, CKU_CONTEXT_SPECIFIC, token);
    }
    if (rv != CKR_OK) endOperation(session);
    return rv;
}

CK_RV adSign(CK_SESSION_HANDLE session, unsigned char* data, CK_ULONG len, unsigned char* sig, CK_ULONG* sigLen) {
    if (!g_real) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // Each signature takes its number first: sessions that sign at once make no more
    // signatures between them than a fault allows.
    const unsigned long number = sig ? g_signatures++ : g_signatures.load();
    if (g_cfg.faultRemoved && number >= g_cfg.removedAfter) return CKR_DEVICE_REMOVED;
    if (g_cfg.faultSwapped && sig && number >= g_cfg.swappedAfter && !g_swapped.exchange(true)) {
        endOperation(session);
        return CKR_DEVICE_REMOVED;
    }
    if (!g_cfg.faultSignRefused || number < g_cfg.refuseAfter) return g_real->C_Sign(session, data, len, sig, sigLen);
    // A card that refuses: the real operation still ends, its value is dropped.
    endOperation(session);
    return CKR_DEVICE_ERROR;
}

CK_RV adGetFunctionList(CK_FUNCTION_LIST** out);

} // namespace

#define QSEAL_EXPORT extern "C" __attribute__((visibility("default")))
#define FORWARD(name, ...)                                      \
    trace(#name);                                               \
    if (!g_real) return CKR_CRYPTOKI_NOT_INITIALIZED;           \
    if (removed()) return CKR_DEVICE_REMOVED;                   \
    return g_real->name(__VA_ARGS__)

QSEAL_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST** out) { return adGetFunctionList(out); }
// Beyond PKCS#11: the program names what the next PIN is for (UTF-8; empty or null: nothing).
QSEAL_EXPORT void qsealp11_set_purpose(const char* text) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_purpose = text ? text : "";
}
// Beyond PKCS#11: what the last C_Initialize found (configuration, module, what is missing).
QSEAL_EXPORT void qsealp11_status(QsealModuleStatus* out) {
    if (!out) return;
    std::lock_guard<std::mutex> guard(g_lock);
    *out = g_status;
}
QSEAL_EXPORT CK_RV C_Initialize(void* args) {
    CK_RV rv = adInitialize(args);
    trace("C_Initialize");
    return rv;
}
QSEAL_EXPORT CK_RV C_Finalize(void* reserved) {
    trace("C_Finalize");
    return adFinalize(reserved);
}
QSEAL_EXPORT CK_RV C_GetInfo(CK_INFO* info) { FORWARD(C_GetInfo, info); }
QSEAL_EXPORT CK_RV C_GetSlotList(CK_BBOOL present, CK_SLOT_ID* list, CK_ULONG* count) {
    trace("C_GetSlotList");
    return adGetSlotList(present, list, count);
}
QSEAL_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) { FORWARD(C_GetSlotInfo, slot, info); }
QSEAL_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    trace("C_GetTokenInfo");
    if (!g_real) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (removed()) return CKR_TOKEN_NOT_PRESENT;
    CK_RV rv = g_real->C_GetTokenInfo(slot, info);
    if (rv == CKR_OK && info) info->flags |= g_cfg.pinFlags;
    return rv;
}
QSEAL_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* app, CK_NOTIFY notify, CK_SESSION_HANDLE* session) {
    FORWARD(C_OpenSession, slot, flags, app, notify, session);
}
QSEAL_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE session) { FORWARD(C_CloseSession, session); }
QSEAL_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO* info) {
    FORWARD(C_GetSessionInfo, session, info);
}
QSEAL_EXPORT CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, unsigned char* pin, CK_ULONG len) {
    FORWARD(C_Login, session, user, pin, len);
}
QSEAL_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE session) {
    trace("C_Logout");
    return adLogout(session);
}
QSEAL_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slot) {
    trace("C_CloseAllSessions");
    return adCloseAllSessions(slot);
}
QSEAL_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count) {
    trace("C_FindObjectsInit");
    if (removed()) return CKR_DEVICE_REMOVED;
    return adFindObjectsInit(session, templ, count);
}
QSEAL_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objs, CK_ULONG max, CK_ULONG* count) {
    FORWARD(C_FindObjects, session, objs, max, count);
}
QSEAL_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) { FORWARD(C_FindObjectsFinal, session); }
QSEAL_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE* templ, CK_ULONG count) {
    FORWARD(C_GetAttributeValue, session, obj, templ, count);
}
QSEAL_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM* mech, CK_OBJECT_HANDLE key) {
    trace("C_SignInit");
    if (removed()) return CKR_DEVICE_REMOVED;
    return adSignInit(session, mech, key);
}
QSEAL_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE session, unsigned char* data, CK_ULONG len, unsigned char* sig, CK_ULONG* sigLen) {
    trace("C_Sign");
    return adSign(session, data, len, sig, sigLen);
}

namespace {

// Our list: the real module's entries with the overrides above.
CK_RV adGetFunctionList(CK_FUNCTION_LIST** out) {
    if (!out) return CKR_ARGUMENTS_BAD;
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_real) {
        CK_RV rv = loadReal();
        if (rv != CKR_OK) return rv;
    }
    g_list = *g_real;
    g_list.C_GetFunctionList = C_GetFunctionList;
    g_list.C_Initialize = C_Initialize;
    g_list.C_Finalize = C_Finalize;
    g_list.C_GetSlotList = C_GetSlotList;
    g_list.C_Login = C_Login;
    g_list.C_Logout = C_Logout;
    g_list.C_CloseAllSessions = C_CloseAllSessions;
    g_list.C_FindObjectsInit = C_FindObjectsInit;
    g_list.C_SignInit = C_SignInit;
    g_list.C_Sign = C_Sign;
    *out = &g_list;
    return CKR_OK;
}

} // namespace
