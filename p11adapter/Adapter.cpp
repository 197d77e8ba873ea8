// qsealp11: forwards every PKCS#11 call to the real module named in its configuration
// and, like a card middleware, logs the holder in by itself: when a session searches
// for private keys or starts a signature on a token that is not logged in, and again
// (context-specific) for keys that demand authentication for every use.
// The real module may sit behind a network (p11-kit's client, an HSM's module): every call
// of it is a round trip. So the module remembers what it learnt, per session its token and
// per token whether the holder is logged in, per key whether it needs a context login, and
// asks the real module again only when an answer says that changed (CKR_USER_NOT_LOGGED_IN,
// a session or card gone). A signature is then C_SignInit and C_Sign.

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

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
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
// One idle session per slot whose holder has logged in, opened when the program closes its
// last session there: the login lasts while any session of the process is open, so the
// holder authenticates once per run, as with a card middleware, instead of once per
// document. Closed by C_Finalize.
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
// Answers the login-gone fault gave.
std::atomic<unsigned long> g_loginGoneSaid{0};
// One login at a time: sessions that need the holder while another one asks wait for
// that login and share it, so the holder is asked once and the card tried once.
std::mutex g_loginLock;

// What the module knows of a token without asking it. Guarded by g_lock.
enum class Login { Out, In, Unknown };
constexpr size_t kMaxKnownKeys = 64;
struct TokenState {
    // After C_Initialize nobody is logged in; Unknown after an answer that says a session or the
    // card went. In also stands for a token that needs no login.
    Login login = Login::Out;
    bool holderLoggedIn = false;  // by a C_Login of the user: a session is kept for it
    std::map<CK_OBJECT_HANDLE, bool> contextLogin;  // key: CKA_ALWAYS_AUTHENTICATE
    std::set<CK_OBJECT_HANDLE> foundKeys;           // found by a private key search, that flag not known yet
    bool listed = false;                            // the token info of the last slot listing, for one C_GetTokenInfo
    CK_TOKEN_INFO listedInfo{};
};
std::map<CK_SLOT_ID, TokenState> g_tokens;
// The signature a session began, to begin it again after the login was found gone.
struct SessionState {
    CK_SLOT_ID slot = 0;
    bool keySearch = false;
    bool signing = false;
    CK_MECHANISM_TYPE mechanism = 0;
    std::vector<unsigned char> parameter;
    CK_OBJECT_HANDLE key = 0;
};
std::map<CK_SESSION_HANDLE, SessionState> g_sessions;
constexpr CK_ULONG kMaxMechanismParameter = 1024;
constexpr CK_ULONG kMaxSlots = 128;

#ifdef QSEALP11_FAULTS
// The test build writes down every call of the real module: each is a round trip.
void moduleCall(const char* name);
#define REAL(name) (moduleCall(#name), g_real->name)
#else
#define REAL(name) g_real->name
#endif

// The token's state, with the PIN state a test asked the card to report.
CK_RV tokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO& token) {
    CK_RV rv = REAL(C_GetTokenInfo)(slot, &token);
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

void appendLine(const std::string& file, const char* entry) {
    if (file.empty()) return;
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string line = std::string(entry) + "\n";
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

void trace(const char* entry) { appendLine(g_cfg.trace, entry); }

#ifdef QSEALP11_FAULTS
void moduleCall(const char* name) { appendLine(g_cfg.moduleTrace, name); }
#endif

void setLogin(CK_SLOT_ID slot, Login state) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_tokens[slot].login = state;
}

Login loginOf(CK_SLOT_ID slot) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto t = g_tokens.find(slot);
    return t == g_tokens.end() ? Login::Out : t->second.login;
}

bool knownSlot(CK_SESSION_HANDLE session, CK_SLOT_ID& slot) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto s = g_sessions.find(session);
    if (s == g_sessions.end()) return false;
    slot = s->second.slot;
    return true;
}

// The token of a session: known from its C_OpenSession, else asked (a session opened before).
CK_RV slotOf(CK_SESSION_HANDLE session, CK_SLOT_ID& slot) {
    if (knownSlot(session, slot)) return CKR_OK;
    CK_SESSION_INFO info;
    CK_RV rv = REAL(C_GetSessionInfo)(session, &info);
    if (rv != CKR_OK) return rv;
    std::lock_guard<std::mutex> guard(g_lock);
    g_sessions[session].slot = slot = info.slotID;
    return CKR_OK;
}

// What a failed answer says about what the module remembered.
void noteAnswer(CK_SESSION_HANDLE session, CK_RV rv) {
    if (rv == CKR_OK) return;
    std::lock_guard<std::mutex> guard(g_lock);
    auto s = g_sessions.find(session);
    if (s == g_sessions.end()) return;
    TokenState& token = g_tokens[s->second.slot];
    switch (rv) {
    case CKR_USER_NOT_LOGGED_IN: token.login = Login::Out; break;
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
        g_sessions.erase(s);
        token.login = Login::Unknown;
        break;
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_KEY_HANDLE_INVALID:  // the key's handle may have gone with the login
    case CKR_OBJECT_HANDLE_INVALID:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_DEVICE_ERROR:
        // Another card may come: its keys are other keys.
        token.login = Login::Unknown;
        token.contextLogin.clear();
        token.foundKeys.clear();
        break;
    default: break;
    }
}

std::string trimmed(const unsigned char* bytes, size_t n) {
    std::string s(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), n));
    size_t e = s.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

void holdLogin(CK_SLOT_ID slot) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_holdingSessions.count(slot)) return;
    CK_SESSION_HANDLE held = 0;
    if (REAL(C_OpenSession)(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &held) == CKR_OK) g_holdingSessions[slot] = held;
}

CK_RV login(CK_SESSION_HANDLE session, CK_SLOT_ID slot, CK_USER_TYPE user, const CK_TOKEN_INFO& token) {
    CK_RV rv = CKR_OK;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto failed = g_failedLogins.find(slot);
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
            if (rv == CKR_OK) rv = REAL(C_Login)(session, user, pad.data(), pad.size());
        } else
#endif
        rv = REAL(C_Login)(session, user, nullptr, 0);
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
        rv = REAL(C_Login)(session, user, pin.data(), pin.size());
        pin.wipe();
    }
    if (rv == CKR_USER_ALREADY_LOGGED_IN) rv = CKR_OK;
    if (isPinRefusal(rv)) {
        std::fprintf(stderr, Tarvik::tr("qsealp11: die Karte %s hat die PIN abgelehnt\n"), card.c_str());
        std::lock_guard<std::mutex> guard(g_lock);
        g_failedLogins[slot] = rv;
    }
    if (rv == CKR_OK && user == CKU_USER) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_tokens[slot].login = Login::In;
        g_tokens[slot].holderLoggedIn = true;
    }
    return rv;
}

bool loggedIn(const CK_SESSION_INFO& info) {
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS || info.state == CKS_RW_SO_FUNCTIONS;
}

// Asks the module only when the login is not known to stand.
CK_RV ensureLoggedIn(CK_SESSION_HANDLE session) {
    CK_SLOT_ID slot = 0;
    CK_RV rv = slotOf(session, slot);
    if (rv != CKR_OK) return rv;
    if (loginOf(slot) == Login::In) return CKR_OK;
    std::lock_guard<std::mutex> one(g_loginLock);
    // Another session may have logged the holder in meanwhile: the login is the token's.
    const Login state = loginOf(slot);
    if (state == Login::In) return CKR_OK;
    if (state == Login::Unknown) {
        CK_SESSION_INFO info;
        if ((rv = REAL(C_GetSessionInfo)(session, &info)) != CKR_OK) {
            noteAnswer(session, rv);
            return rv;
        }
        if (loggedIn(info)) {
            setLogin(slot, Login::In);
            return CKR_OK;
        }
    }
    CK_TOKEN_INFO token;
    rv = tokenInfo(slot, token);
    if (rv != CKR_OK) return rv;
    if (!(token.flags & CKF_LOGIN_REQUIRED)) {
        setLogin(slot, Login::In);
        return CKR_OK;
    }
    return login(session, slot, CKU_USER, token);
}

bool searchesPrivateKeys(const CK_ATTRIBUTE* templ, CK_ULONG count) {
    for (CK_ULONG i = 0; templ && i < count; ++i) {
        if (templ[i].type == CKA_CLASS && templ[i].pValue && templ[i].ulValueLen == sizeof(CK_OBJECT_CLASS) &&
            *static_cast<const CK_OBJECT_CLASS*>(templ[i].pValue) == CKO_PRIVATE_KEY)
            return true;
    }
    return false;
}

void rememberContextLogin(CK_SLOT_ID slot, CK_OBJECT_HANDLE key, bool needed) {
    std::lock_guard<std::mutex> guard(g_lock);
    TokenState& token = g_tokens[slot];
    token.foundKeys.erase(key);
    if (token.contextLogin.size() < kMaxKnownKeys) token.contextLogin[key] = needed;
}

// The key demands a login for every signature; asked of the module once per key and search.
bool alwaysAuthenticate(CK_SESSION_HANDLE session, CK_SLOT_ID slot, CK_OBJECT_HANDLE key) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        const TokenState& token = g_tokens[slot];
        auto known = token.contextLogin.find(key);
        if (known != token.contextLogin.end()) return known->second;
    }
    CK_BBOOL flag = CK_FALSE;
    CK_ATTRIBUTE a = {CKA_ALWAYS_AUTHENTICATE, &flag, sizeof flag};
    const CK_RV rv = REAL(C_GetAttributeValue)(session, key, &a, 1);
    const bool needed = rv == CKR_OK && a.ulValueLen == sizeof flag && flag == CK_TRUE;
    // A module that cannot tell now may tell later.
    if (rv == CKR_OK || rv == CKR_ATTRIBUTE_TYPE_INVALID) rememberContextLogin(slot, key, needed);
    return needed;
}

// Ends a pending signature operation: a failed call of C_Sign ends it, a finished one too.
void endOperation(CK_SESSION_HANDLE session) {
    unsigned char data[32] = {};
    unsigned char scratch[1024];
    CK_ULONG n = sizeof scratch;
    REAL(C_Sign)(session, data, sizeof data, scratch, &n);
    explicit_bzero(scratch, sizeof scratch);
}

// Overrides that the function list and the named entry points share.
CK_RV adInitialize(void* args) {
    std::lock_guard<std::mutex> guard(g_lock);
    CK_RV rv = loadReal();
    if (rv == CKR_OK) rv = REAL(C_Initialize)(args);
    if (rv == CKR_OK) {
        g_tokens.clear();
        g_sessions.clear();
    }
    return rv;
}

CK_RV adFinalize(void* reserved) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_holdingSessions.clear();  // the real module closes them with everything else
        g_failedLogins.clear();
        g_signatures = 0;
        g_sessionDropped = false;
        g_loginGoneSaid = 0;
        g_swapped = false;
        g_tokens.clear();
        g_sessions.clear();
    }
    return g_real ? REAL(C_Finalize)(reserved) : CKR_CRYPTOKI_NOT_INITIALIZED;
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
        TokenState& token = g_tokens[slot];
        token.login = Login::Out;
        token.holderLoggedIn = false;
        token.contextLogin.clear();
        token.foundKeys.clear();
    }
    if (closeHeld && held != 0) REAL(C_CloseSession)(held);
}

CK_RV adLogout(CK_SESSION_HANDLE session) {
    if (!g_real) return CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_SLOT_ID slot = 0;
    const bool known = slotOf(session, slot) == CKR_OK;
    CK_RV rv = REAL(C_Logout)(session);
    if (known) forgetLogin(slot, true);
    return rv;
}

CK_RV adCloseAllSessions(CK_SLOT_ID slot) {
    if (!g_real) return CKR_CRYPTOKI_NOT_INITIALIZED;
    forgetLogin(slot, false);  // the real module closes the held session with the others
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (auto s = g_sessions.begin(); s != g_sessions.end();) s = s->second.slot == slot ? g_sessions.erase(s) : std::next(s);
    }
    return REAL(C_CloseAllSessions)(slot);
}

CK_RV adOpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* app, CK_NOTIFY notify, CK_SESSION_HANDLE* session) {
    CK_RV rv = REAL(C_OpenSession)(slot, flags, app, notify, session);
    if (rv == CKR_OK && session) {
        std::lock_guard<std::mutex> guard(g_lock);
        SessionState fresh;
        fresh.slot = slot;
        g_sessions[*session] = fresh;
    }
    return rv;
}

// The program's last session of a token the holder is logged in to: a session of the module's
// own keeps the login first.
CK_RV adCloseSession(CK_SESSION_HANDLE session) {
    CK_SLOT_ID slot = 0;
    bool hold = false;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto s = g_sessions.find(session);
        if (s != g_sessions.end()) {
            slot = s->second.slot;
            g_sessions.erase(s);
            const TokenState& token = g_tokens[slot];
            hold = token.holderLoggedIn && token.login == Login::In && !g_holdingSessions.count(slot) &&
                   std::none_of(g_sessions.begin(), g_sessions.end(), [&](const auto& o) { return o.second.slot == slot; });
        }
    }
    if (hold) holdLogin(slot);
    return REAL(C_CloseSession)(session);
}

// A program that logs in itself: the login is the token's.
CK_RV adLogin(CK_SESSION_HANDLE session, CK_USER_TYPE user, unsigned char* pin, CK_ULONG len) {
    CK_RV rv = REAL(C_Login)(session, user, pin, len);
    CK_SLOT_ID slot = 0;
    if ((rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) && user == CKU_USER && knownSlot(session, slot)) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_tokens[slot].login = Login::In;
        g_tokens[slot].holderLoggedIn = true;
    }
    return rv;
}

// The token info of the slot listing just made serves the program's next question for it.
CK_RV adGetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    if (!info) return CKR_ARGUMENTS_BAD;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto t = g_tokens.find(slot);
        if (t != g_tokens.end() && t->second.listed) {
            t->second.listed = false;
            *info = t->second.listedInfo;
            info->flags |= g_cfg.pinFlags;
            return CKR_OK;
        }
    }
    CK_RV rv = REAL(C_GetTokenInfo)(slot, info);
    if (rv == CKR_OK) info->flags |= g_cfg.pinFlags;
    return rv;
}

// A reader whose card is not initialised holds no usable card: it is not listed.
CK_RV adGetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) {
    if (!g_real) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!count) return CKR_ARGUMENTS_BAD;
    if (removed() && tokenPresent) {
        *count = 0;
        return CKR_OK;
    }
    if (!tokenPresent) return REAL(C_GetSlotList)(tokenPresent, list, count);
    // One question for the list where it fits a buffer, the usual case.
    std::vector<CK_SLOT_ID> all(kMaxSlots);
    CK_ULONG n = kMaxSlots;
    CK_RV rv = REAL(C_GetSlotList)(CK_TRUE, all.data(), &n);
    if (rv == CKR_BUFFER_TOO_SMALL) {
        if ((rv = REAL(C_GetSlotList)(CK_TRUE, nullptr, &n)) != CKR_OK) return rv;
        all.resize(std::min<CK_ULONG>(n, 16 * kMaxSlots));
        n = all.size();
        rv = REAL(C_GetSlotList)(CK_TRUE, all.data(), &n);
    }
    if (rv != CKR_OK) return rv;
    all.resize(std::min<CK_ULONG>(n, all.size()));
    std::vector<CK_SLOT_ID> usable;
    for (CK_SLOT_ID id : all) {
        CK_TOKEN_INFO token;
        if (REAL(C_GetTokenInfo)(id, &token) != CKR_OK || !(token.flags & CKF_TOKEN_INITIALIZED)) continue;
        if (g_cfg.faultSwapped && !g_cfg.swapLabel.empty() && (trimmed(token.label, sizeof token.label) == g_cfg.swapLabel) != g_swapped.load()) continue;
        usable.push_back(id);
        std::lock_guard<std::mutex> guard(g_lock);
        TokenState& state = g_tokens[id];
        state.listed = true;
        state.listedInfo = token;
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

// Runs a call that needs the holder: logged in first where the login is not known to stand,
// and once more after an answer that it was gone.
template <typename Call>
CK_RV withLogin(CK_SESSION_HANDLE session, Call call) {
    CK_RV rv = ensureLoggedIn(session);
    if (rv != CKR_OK) return rv;
    rv = call();
    noteAnswer(session, rv);
    if (rv != CKR_USER_NOT_LOGGED_IN || (rv = ensureLoggedIn(session)) != CKR_OK) return rv;
    rv = call();
    noteAnswer(session, rv);
    return rv;
}

CK_RV adFindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count) {
    if (!g_real) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!searchesPrivateKeys(templ, count)) {
        CK_RV rv = REAL(C_FindObjectsInit)(session, templ, count);
        noteAnswer(session, rv);
        return rv;
    }
    CK_RV rv = withLogin(session, [&] { return REAL(C_FindObjectsInit)(session, templ, count); });
    if (rv == CKR_OK) {
        // A new search: the keys it finds are asked about anew.
        std::lock_guard<std::mutex> guard(g_lock);
        auto s = g_sessions.find(session);
        if (s != g_sessions.end()) {
            s->second.keySearch = true;
            g_tokens[s->second.slot].foundKeys.clear();
            g_tokens[s->second.slot].contextLogin.clear();
        }
    }
    return rv;
}

CK_RV adFindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG max, CK_ULONG* count) {
    CK_RV rv = REAL(C_FindObjects)(session, objects, max, count);
    noteAnswer(session, rv);
    if (rv != CKR_OK || !objects || !count) return rv;
    std::lock_guard<std::mutex> guard(g_lock);
    auto s = g_sessions.find(session);
    if (s == g_sessions.end() || !s->second.keySearch) return rv;
    TokenState& token = g_tokens[s->second.slot];
    for (CK_ULONG i = 0; i < std::min(*count, max) && token.foundKeys.size() < kMaxKnownKeys; ++i)
        token.foundKeys.insert(objects[i]);
    return rv;
}

CK_RV adFindObjectsFinal(CK_SESSION_HANDLE session) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto s = g_sessions.find(session);
        if (s != g_sessions.end()) s->second.keySearch = false;
    }
    CK_RV rv = REAL(C_FindObjectsFinal)(session);
    noteAnswer(session, rv);
    return rv;
}

// The program reads attributes of a key its search found: whether the key needs a context
// login is asked in the same call, so the first signature costs no extra round trip.
CK_RV adGetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ, CK_ULONG count) {
    constexpr CK_ULONG kMaxJoined = 16;
    CK_SLOT_ID slot = 0;
    bool join = false;
    if (templ && count > 0 && count < kMaxJoined && knownSlot(session, slot)) {
        std::lock_guard<std::mutex> guard(g_lock);
        join = g_tokens[slot].foundKeys.count(object) != 0;
    }
    if (join) {
        CK_ATTRIBUTE all[kMaxJoined];
        std::copy(templ, templ + count, all);
        CK_BBOOL flag = CK_FALSE;
        all[count] = {CKA_ALWAYS_AUTHENTICATE, &flag, sizeof flag};
        if (REAL(C_GetAttributeValue)(session, object, all, count + 1) == CKR_OK) {
            for (CK_ULONG i = 0; i < count; ++i) templ[i].ulValueLen = all[i].ulValueLen;
            rememberContextLogin(slot, object, all[count].ulValueLen == sizeof flag && flag == CK_TRUE);
            return CKR_OK;
        }
        // Any other answer: the program's own question alone, as it asked it.
    }
    CK_RV rv = REAL(C_GetAttributeValue)(session, object, templ, count);
    noteAnswer(session, rv);
    return rv;
}

// The login-gone fault: the real module's answer, as an HSM that dropped the login gives it.
bool loginGone(bool atSign) {
#ifdef QSEALP11_FAULTS
    return g_cfg.loginGoneTimes > 0 && g_cfg.loginGoneAtSign == atSign && g_signatures >= g_cfg.loginGoneAfter &&
           g_loginGoneSaid++ < g_cfg.loginGoneTimes;
#else
    (void)atSign;
    return false;
#endif
}

// C_SignInit with the logins it needs; remembered so that it can be begun again.
CK_RV beginSignature(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    CK_RV rv = withLogin(session, [&] {
        if (loginGone(false)) return static_cast<CK_RV>(CKR_USER_NOT_LOGGED_IN);
        return REAL(C_SignInit)(session, mechanism, key);
    });
    if (rv != CKR_OK) return rv;
    CK_SLOT_ID slot = 0;
    if ((rv = slotOf(session, slot)) != CKR_OK) {
        endOperation(session);
        return rv;
    }
    {
        std::lock_guard<std::mutex> guard(g_lock);
        SessionState& s = g_sessions[session];
        s.signing = mechanism && (mechanism->ulParameterLen == 0 || mechanism->pParameter) &&
                    mechanism->ulParameterLen <= kMaxMechanismParameter;
        if (s.signing) {
            s.mechanism = mechanism->mechanism;
            const unsigned char* p = static_cast<const unsigned char*>(mechanism->pParameter);
            s.parameter.assign(p, p + (p ? mechanism->ulParameterLen : 0));
            s.key = key;
        }
    }
    if (!alwaysAuthenticate(session, slot, key)) return CKR_OK;
    CK_TOKEN_INFO token;
    if ((rv = tokenInfo(slot, token)) == CKR_OK) {
        std::lock_guard<std::mutex> one(g_loginLock);
        rv = login(session, slot, CKU_CONTEXT_SPECIFIC, token);
    }
    if (rv != CKR_OK) endOperation(session);
    return rv;
}

CK_RV adSignInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    if (!g_real) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (g_cfg.faultSessionClosed && g_signatures >= g_cfg.sessionClosedAfter && !g_sessionDropped.exchange(true)) {
        // The real module drops the program's session, as after a reader hiccup.
        REAL(C_CloseSession)(session);
    }
    return beginSignature(session, mechanism, key);
}

CK_RV signOnce(CK_SESSION_HANDLE session, unsigned char* data, CK_ULONG len, unsigned char* sig, CK_ULONG* sigLen) {
    if (sig && loginGone(true)) {
        endOperation(session);  // a failed C_Sign ends the operation
        return CKR_USER_NOT_LOGGED_IN;
    }
    return REAL(C_Sign)(session, data, len, sig, sigLen);
}

// C_Sign; a module that finds the login gone only here ended the operation with that
// answer: the holder is logged in again and the signature begun and made once more.
CK_RV realSign(CK_SESSION_HANDLE session, unsigned char* data, CK_ULONG len, unsigned char* sig, CK_ULONG* sigLen) {
    const CK_ULONG room = sigLen ? *sigLen : 0;
    CK_RV rv = signOnce(session, data, len, sig, sigLen);
    noteAnswer(session, rv);
    if (rv != CKR_USER_NOT_LOGGED_IN || !sig || !sigLen) return rv;
    CK_MECHANISM mechanism{};
    std::vector<unsigned char> parameter;
    CK_OBJECT_HANDLE key = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto s = g_sessions.find(session);
        if (s == g_sessions.end() || !s->second.signing) return rv;
        mechanism.mechanism = s->second.mechanism;
        parameter = s->second.parameter;
        key = s->second.key;
    }
    mechanism.pParameter = parameter.empty() ? nullptr : parameter.data();
    mechanism.ulParameterLen = parameter.size();
    if ((rv = beginSignature(session, &mechanism, key)) != CKR_OK) return rv;
    *sigLen = room;
    rv = signOnce(session, data, len, sig, sigLen);
    noteAnswer(session, rv);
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
    // A card taken out ends every session on it, not only the one that noticed.
    if (g_cfg.faultSwapped && sig && g_swapped.load() && !g_cfg.swapLabel.empty()) {
        CK_SESSION_INFO info;
        CK_TOKEN_INFO token;
        if (REAL(C_GetSessionInfo)(session, &info) == CKR_OK && REAL(C_GetTokenInfo)(info.slotID, &token) == CKR_OK &&
            trimmed(token.label, sizeof token.label) != g_cfg.swapLabel) {
            endOperation(session);
            return CKR_DEVICE_REMOVED;
        }
    }
    if (!g_cfg.faultSignRefused || number < g_cfg.refuseAfter) return realSign(session, data, len, sig, sigLen);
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
    return REAL(name)(__VA_ARGS__)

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
    return adGetTokenInfo(slot, info);
}
#define OVERRIDE(name, ...)                                     \
    trace("C_" #name);                                          \
    if (!g_real) return CKR_CRYPTOKI_NOT_INITIALIZED;           \
    if (removed()) return CKR_DEVICE_REMOVED;                   \
    return ad##name(__VA_ARGS__)
QSEAL_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* app, CK_NOTIFY notify, CK_SESSION_HANDLE* session) {
    OVERRIDE(OpenSession, slot, flags, app, notify, session);
}
QSEAL_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE session) { OVERRIDE(CloseSession, session); }
QSEAL_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO* info) {
    FORWARD(C_GetSessionInfo, session, info);
}
QSEAL_EXPORT CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, unsigned char* pin, CK_ULONG len) {
    OVERRIDE(Login, session, user, pin, len);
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
    OVERRIDE(FindObjects, session, objs, max, count);
}
QSEAL_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) { OVERRIDE(FindObjectsFinal, session); }
QSEAL_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE* templ, CK_ULONG count) {
    OVERRIDE(GetAttributeValue, session, obj, templ, count);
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
    g_list.C_GetTokenInfo = C_GetTokenInfo;
    g_list.C_OpenSession = C_OpenSession;
    g_list.C_CloseSession = C_CloseSession;
    g_list.C_FindObjects = C_FindObjects;
    g_list.C_FindObjectsFinal = C_FindObjectsFinal;
    g_list.C_GetAttributeValue = C_GetAttributeValue;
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
