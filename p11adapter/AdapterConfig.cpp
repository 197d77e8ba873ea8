#include "p11adapter/AdapterConfig.h"

#include "support/Messages.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <p11-kit-1/p11-kit/pkcs11.h>

namespace qsealp11 {

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

#ifdef QSEALP11_FAULTS
// Faults for the tests, in the test build's module only: the shipped module has none.
void addFault(Config& cfg, const std::string& value) {
    std::istringstream words(value);
    std::string name;
    unsigned long n = 0;
    words >> name >> n;
    if (name == "sign-refused") {
        cfg.faultSignRefused = true;
        cfg.refuseAfter = n;
    } else if (name == "removed") {
        cfg.faultRemoved = true;
        cfg.removedAfter = n;
    } else if (name == "swapped") {
        cfg.faultSwapped = true;
        cfg.swappedAfter = n;
        std::getline(words >> std::ws, cfg.swapLabel);
    } else if (name == "session-closed") {
        cfg.faultSessionClosed = true;
        cfg.sessionClosedAfter = n;
    } else if (name == "login-gone" || name == "login-gone-at-sign") {
        unsigned long times = 1;
        words >> times;
        cfg.loginGoneAfter = n;
        cfg.loginGoneTimes = times;
        cfg.loginGoneAtSign = name == "login-gone-at-sign";
    } else if (name == "pin-count-low") {
        cfg.pinFlags |= CKF_USER_PIN_COUNT_LOW;
    } else if (name == "pin-final-try") {
        cfg.pinFlags |= CKF_USER_PIN_FINAL_TRY;
    } else if (name == "pinpad") {
        cfg.pinFlags |= CKF_PROTECTED_AUTHENTICATION_PATH;
        cfg.faultPinpad = true;
    } else if (name == "pin-locked") {
        cfg.pinFlags |= CKF_USER_PIN_LOCKED;
    }
}
#endif

} // namespace

std::string shippedConfigPath() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&shippedConfigPath), &info) || !info.dli_fname) return {};
    const std::string module = info.dli_fname;
    const size_t slash = module.rfind('/');
    return slash == std::string::npos ? std::string() : module.substr(0, slash) + "/qsealp11.conf";
}

std::string defaultConfigPath() {
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        base = std::string(h) + "/.config";
    } else {
        return {};
    }
    return base + "/Tarvik GmbH/qsealp11.conf";
}

bool loadConfig(Config& cfg, std::string& error) {
    cfg = Config{};
    const char* env = std::getenv("QSEALP11_CONF");
    cfg.path = (env && *env) ? std::string(env) : defaultConfigPath();
    // Without a configuration of the user's own, the one installed beside the module
    // (the package's: OpenSC's module and the system's pinentry).
    if (!(env && *env) && access(cfg.path.c_str(), F_OK) != 0) {
        const std::string shipped = shippedConfigPath();
        if (!shipped.empty() && access(shipped.c_str(), F_OK) == 0) cfg.path = shipped;
    }
    std::ifstream in(cfg.path);
    if (cfg.path.empty() || !in) {
        error = Tarvik::tr("die Konfigurationsdatei ist nicht lesbar: ") + cfg.path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        if (key == "module") cfg.module = value;
        else if (key == "pinentry") cfg.pinentry = value;
        else if (key == "pin-file") cfg.pinFile = value;
        else if (key == "trace") cfg.trace = value;
#ifdef QSEALP11_FAULTS
        else if (key == "fault") addFault(cfg, value);
        else if (key == "module-trace") cfg.moduleTrace = value;
#endif
    }
    if (cfg.module.empty()) {
        error = Tarvik::tr("in der Konfigurationsdatei ist kein Modul eingetragen (module = ...): ") + cfg.path;
        return false;
    }
    // Programs are started by path, never looked up from the working folder.
    if (!cfg.pinentry.empty() && cfg.pinentry[0] != '/') {
        error = Tarvik::tr("pinentry braucht einen absoluten Pfad: ") + cfg.pinentry + " (" + cfg.path + ")";
        return false;
    }
    return true;
}

} // namespace qsealp11
