#include "platform/Platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvik { namespace platform {

std::string getEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool hasEnv(const char* name) { return std::getenv(name) != nullptr; }

static std::string homeDir() {
    std::string h = getEnv("HOME");
    if (!h.empty()) return h;
    if (const passwd* pw = getpwuid(getuid()))
        if (pw->pw_dir) return pw->pw_dir;
    return std::string();
}

static std::string xdgFolder(const char* var, const char* fallback) {
    std::string v = getEnv(var);
    if (!v.empty() && v[0] == '/') return v;  // relative XDG values are invalid and ignored
    std::string h = homeDir();
    if (h.empty()) return std::string();
    return h + "/" + fallback;
}

std::string userDataFolder() {
    std::string v = getEnv("APPDATA");
    if (!v.empty()) return v;
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string machineConfigRoot() {
    std::string v = getEnv("QUILLMARK_MACHINE_ROOT");
    if (!v.empty()) return v;
    std::string c = xdgFolder("XDG_CONFIG_HOME", ".config");
    return c.empty() ? std::string("quillmark-machine") : c + "/quillmark-machine";
}

bool makeDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::string cur;
    size_t i = 0;
    while (i <= path.size()) {
        size_t next = path.find('/', i);
        if (next == std::string::npos) next = path.size();
        cur = path.substr(0, next);
        if (!cur.empty()) {
            struct stat st;
            if (stat(cur.c_str(), &st) != 0) {
                if (mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
            } else if (!S_ISDIR(st.st_mode)) {
                return false;
            }
        }
        i = next + 1;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void debugOutput(const std::string& text) {
    static const bool on = [] {
        std::string v = getEnv("QUILLMARK_DEBUG_STDERR");
        return !v.empty() && v != "0";
    }();
    if (on) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

std::string executableDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : p.substr(0, slash));
}

std::string userLogin() {
    if (const passwd* pw = getpwuid(getuid()))
        if (pw->pw_name) return pw->pw_name;
    std::string u = getEnv("USER");
    return u.empty() ? std::to_string(getuid()) : u;
}

bool fileTime(const std::string& path, int64_t& seconds) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    seconds = static_cast<int64_t>(st.st_mtime);
    return true;
}

}} // namespace Tarvik::platform
