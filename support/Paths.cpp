#include "support/Paths.h"

#include "platform/Platform.h"

#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvik {

Paths& Paths::instance() {
    static Paths* p = new Paths();  // lives until the process ends
    return *p;
}

void Paths::setAppFolder(const std::string& name) {
    appFolder = name;
    userData = joinPath(platform::userDataFolder(), "Tarvik GmbH");
}

bool Paths::registerPath(int32_t id, const std::string& subPath) {
    entries[id] = std::unique_ptr<Entry>(new Entry{subPath});
    return true;
}

std::string Paths::getPath(int32_t id, bool create) {
    auto it = entries.find(id);
    if (it == entries.end()) return std::string();
    std::string r = userData;
    if (!appFolder.empty()) r = joinPath(r, appFolder);
    if (!it->second->subPath.empty()) r = joinPath(r, it->second->subPath);
    if (create) createDirectories(r);
    return r;
}

std::string joinPath(const std::string& a, const std::string& b) {
    std::string r = a;
    if (!r.empty() && r.back() != '/' && r.back() != '\\') r += '/';
    if (b.empty()) return r;
    if (b[0] == '/' || b[0] == '\\')
        r.append(b, 1, std::string::npos);
    else
        r += b;
    return r;
}

bool createDirectories(const std::string& path) { return platform::makeDirectories(path); }

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folderOf(const std::string& path) {
    const size_t cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

std::string fileNameOf(const std::string& path) {
    const size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool fileExists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool readFile(const std::string& path, std::vector<unsigned char>& out, size_t extraCapacity) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<unsigned char> data;
    struct stat st;
    // Folders and devices open fine but have no size to read.
    bool ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        data.reserve(static_cast<size_t>(size) + extraCapacity);
        data.resize(static_cast<size_t>(size));
        size_t got = size > 0 ? std::fread(data.data(), 1, data.size(), f) : 0;
        // A short read or a file that grew means we did not get the whole file.
        ok = got == data.size() && !std::ferror(f) && std::fgetc(f) == EOF && !std::ferror(f);
    }
    std::fclose(f);
    if (!ok) return false;
    out.swap(data);
    return true;
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fflush(f) != 0) ok = false;
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

bool syncFolderOf(const std::string& path) {
    const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool ok = ::fsync(dir) == 0 || errno == EINVAL;
    const int saved = errno;
    ::close(dir);
    errno = saved;
    return ok;
}

} // namespace Tarvik
