#include "run/Folders.h"

#include "platform/Platform.h"
#include "support/Log.h"
#include "support/Paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <vector>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvik { namespace run {

namespace {

std::string lastComponent(const std::string& p) {
    std::string s = p;
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    size_t cut = s.find_last_of("/\\");
    return cut == std::string::npos ? s : s.substr(cut + 1);
}

std::time_t startTime() {
    static const std::time_t t = std::time(nullptr);
    return t;
}

bool copyBytes(const std::string& from, const std::string& to) {
    std::vector<unsigned char> data;
    return readFile(from, data) && writeFile(to, data);
}

} // namespace

std::string GetCompanyDir() {
    std::string base = platform::getEnv("ALLUSERSPROFILE");
    if (base.empty()) {
        // XDG data home: APPDATA's own meaning must not leak in here.
        std::string xdg = platform::getEnv("XDG_DATA_HOME");
        std::string home = platform::getEnv("HOME");
        base = (!xdg.empty() && xdg[0] == '/') ? xdg : home + "/.local/share";
    }
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    const std::string appData = platform::getEnv("APPDATA");
    if (appData.find("Application") != std::string::npos || appData.find("Anwendungsdaten") != std::string::npos)
        base = joinPath(base, lastComponent(appData));
    const std::string company = joinPath(base, "Tarvik GmbH");
    platform::makeDirectories(company);
    return company;
}

std::string GetAppDataDir() {
    std::string d = joinPath(GetCompanyDir(), "q.seal Quillmark");
    platform::makeDirectories(d);
    return d;
}

std::string GetLogDir() {
    std::string d = joinPath(GetAppDataDir(), "Logs");
    platform::makeDirectories(d);
    return d;
}

std::string GetLogFileName() {
    std::time_t t = startTime();
    std::tm tmv{};
    localtime_r(&t, &tmv);
    char name[64];
    std::strftime(name, sizeof name, "Quillmark_%Y-%m-%d_%H-%M.log", &tmv);
    return joinPath(GetLogDir(), name);
}

namespace {

bool endsWithNoCase(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

} // namespace

bool IsSignedCopyName(const std::string& name) { return endsWithNoCase(name, "_signed.pdf"); }

std::vector<std::string> PdfsInFolder(const std::string& folder, FolderListing how, int* skipped) {
    std::vector<std::string> out;
    int left = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (!endsWithNoCase(name, ".pdf") || (name[0] == '.' && !how.hidden)) continue;
            const std::string path = (folder == "/" ? "" : folder) + "/" + name;
            if (isDirectory(path)) continue;
            if (how.skipSignedCopies && IsSignedCopyName(name)) {
                ++left;
                continue;
            }
            out.push_back(path);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    if (skipped) *skipped = left;
    return out;
}

bool RemoveOldLogs(std::time_t now) {
    const std::string dir = GetLogDir();
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = joinPath(dir, name);
        int64_t created = 0;
        if (!platform::fileTime(path, created)) continue;
        const int64_t ms = (static_cast<int64_t>(now) - created) * 1000;
        const int64_t days = ms / 1000 / 60 / 60 / 24;
        if (days > 20) ::unlink(path.c_str());  // folders stay, as a file removal would leave them
    }
    closedir(d);
    return true;
}

std::string ProvideTrustedCAs() {
    const std::string target = joinPath(GetCompanyDir(), "CAs.pem");
    if (!fileExists(target)) {
        const std::string source = joinPath(platform::executableDir(), "CAs.pem");
        if (fileExists(source)) copyBytes(source, target);
    }
    return target;
}

std::string SigCertKeyFolder() {
    return joinPath(platform::machineConfigRoot(), "SOFTWARE/Tarvik GmbH/q.seal Client/ShowSigFor/Quillmark.exe");
}

void ConfigureLibraryLog(int keptCopies) {
    Paths& paths = Paths::instance();
    paths.setAppFolder("Quillmark");
    paths.registerPath(0, "Log/");
    const std::string file = paths.getPath(0, true) + "quillmark.log";
    if (Logger* l = getLogger(0)) {
        const std::string debug = platform::getEnv("QUILLMARK_DEBUG");
        l->setDebug(!debug.empty() && debug != "0");
        l->keepCopies(keptCopies < 0 ? 0 : keptCopies);
        l->open(file, 1000, true);
        l->setEnabled(true);
        l->setLineRotation(true, 10000);
        l->message("START QUILLMARK V1.0 ");
    }
}

// The process's file-creation mask, read without changing it: umask() can only be read
// by setting it, which would leave other threads creating files without a mask meanwhile.
namespace {

mode_t creationMask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "Umask:") == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

} // namespace

// A file beside target, private until it is complete, for the reader to write the
// prepared copy into; -1 when the folder takes no file.
int createBeside(const std::string& target, std::string& temp) {
    std::string tmpl = folderOf(target) + "/.quillmark-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) temp = name.data();
    return fd;
}

// The signed copy takes the target's name once it is flushed to disk, so no half-written
// file ever stands under that name, and that name is flushed before the caller reports it. 0, or the errno of the step that failed.
int commitBeside(int& fd, const std::string& temp, const std::string& target) {
    int err = 0;
    auto failed = [&] { if (!err) err = errno ? errno : EIO; };
    // mkstemp makes the file private; a signed copy gets the usual rights.
    if (fchmod(fd, 0666 & ~creationMask()) != 0) failed();
    if (!err && fsync(fd) != 0) failed();
    if (::close(fd) != 0) failed();
    fd = -1;
    if (!err && std::rename(temp.c_str(), target.c_str()) != 0) failed();
    // The new name is on disk only once its folder is: a copy reported as signed must survive a crash.
    if (!err && !syncFolderOf(target)) failed();
    return err;
}

// Where a target lands: the real path of its folder and its name, so that "a/../out" and
// "out" are one place.
std::string sameFileKey(const std::string& target) {
    const std::string folder = folderOf(target);
    char* real = ::realpath(folder.c_str(), nullptr);
    std::string key = real ? std::string(real) : folder;
    std::free(real);
    return key + "/" + target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
}

}} // namespace Tarvik::run
