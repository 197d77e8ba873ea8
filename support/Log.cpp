#include "support/Log.h"

#include "platform/Platform.h"
#include "support/Paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvik {

thread_local LogStream theLog;

namespace {

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

// Loggers live until the process ends, and so does the list that reaches them.
std::vector<Logger*>& registry() {
    static auto* r = new std::vector<Logger*>();
    return *r;
}

bool readable(const std::string& name) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Byte-for-byte copy. False only when the destination could not be fully
// written; an unreadable source leaves an empty destination.
bool copyFile(const std::string& from, const std::string& to) {
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (!out) return false;
    bool ok = true;
    if (std::FILE* in = std::fopen(from.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
            if (std::fwrite(buf, 1, n, out) != n) { ok = false; break; }
        }
        if (std::ferror(in)) ok = false;
        std::fclose(in);
    }
    // The original is cut once the copy is: the copy and its name must be on disk first.
    if (ok && (std::fflush(out) != 0 || fsync(fileno(out)) != 0)) ok = false;
    if (std::fclose(out) != 0) ok = false;
    return ok && syncFolderOf(to);
}

std::string utcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    gmtime_r(&now, &tmv);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tmv);
    return buf;
}

std::string withoutLogExt(const std::string& name) {
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".log") == 0)
        return name.substr(0, name.size() - 4);
    return name;
}

const char* const kindNames[] = {"ERROR", "MESSAGE", "DEBUG"};

} // namespace

void flushAll() {
    std::lock_guard<std::mutex> g(registryMutex());
    for (Logger* l : registry()) l->flush();
}

Logger* getLogger(int32_t index) {
    std::lock_guard<std::mutex> g(registryMutex());
    auto& r = registry();
    if (r.empty() && index == 0) {
        r.push_back(new Logger(0));
        // The loggers are never destroyed; what they buffer goes out at exit.
        std::atexit(flushAll);
    }
    if (index < 0 || static_cast<size_t>(index) >= r.size()) return nullptr;
    return r[static_cast<size_t>(index)];
}

Logger::Logger(int32_t idx) : index(idx) {}

void Logger::splitName(const std::string& name, std::string& base, std::string& ext) {
    size_t p = name.rfind(".log");
    if (p == std::string::npos) p = name.rfind(".txt");
    if (p == std::string::npos) {
        p = name.rfind('.');
        if (p != std::string::npos && name.size() - p > 5) p = std::string::npos;
    }
    if (p == std::string::npos) {
        base = name;
        ext.clear();
    } else {
        base = name.substr(0, p);
        ext = "log";
    }
}

std::string Logger::normaliseName(const std::string& name) {
    std::string base, ext;
    splitName(name, base, ext);
    return ext.empty() ? name + ".log" : name;
}

void Logger::openTruncate() {
    file.clear();
    file.open(fileName, std::ios::out | std::ios::trunc | std::ios::binary);
}

void Logger::openAppend() {
    file.clear();
    file.open(fileName, std::ios::out | std::ios::app | std::ios::binary);
}

void Logger::open(const std::string& name, uint32_t lines, bool rotateExisting) {
    level = debugWanted ? 5 : 3;
    lineCount = 0;
    maxLines = lines;
    fileIndex = 0;
    debugOutput = true;
    fileName = normaliseName(name);
    if (rotateExisting) {
        rotateAtOpen();
    } else {
        std::lock_guard<std::mutex> g(lock);
        if (file.is_open()) file.close();
        openTruncate();
    }
}

void Logger::setEnabled(bool on) { enabled = on; }

void Logger::setDebug(bool on) {
    debugWanted = on;
    level = on ? 5 : 3;
}

void Logger::setLineRotation(bool on, uint32_t lines) {
    lineRotation = on;
    maxLines = lines;
}

void Logger::error(const std::string& text) { if (level >= 1) write(text, 0); }
void Logger::message(const std::string& text) { if (level >= 3) write(text, 1); }
void Logger::debug(const std::string& text) { if (level >= 4) write(text, 2); }

void Logger::write(const std::string& text, int kind) {
    if (sink) {
        sink(kind, text);
        return;
    }
    if (!enabled) return;
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    std::ostringstream entry;
    entry << std::put_time(&tmv, "%Y-%m-%d %H:%M:%S") << std::setw(13) << std::right
          << kindNames[kind] << ' ' << text << '\n';
    const std::string line = entry.str();

    std::lock_guard<std::mutex> g(lock);
    if (!file.is_open()) return;
    if (debugOutput) platform::debugOutput(line);
    if (lineRotation && lineCount >= maxLines) rotateLocked();
    if (!file.is_open()) return;
    file.write(line.data(), static_cast<std::streamsize>(line.size()));
    // Debug entries come dozens per document: they wait for the next error or message
    // (or the exit), so a batch does not pay a write for each of them.
    if (kind != 2) file.flush();
    if (lineRotation) ++lineCount;
}

void Logger::flush() {
    std::lock_guard<std::mutex> g(lock);
    if (file.is_open()) file.flush();
}

void Logger::rotateLocked() {
    std::string base, ext;
    splitName(fileName, base, ext);
    const std::string target = base + "_" + std::to_string(fileIndex) + "." + ext;
    ++fileIndex;
    lineCount = 0;

    file.close();
    // Only start afresh when the entries are safe in the copy.
    if (copyFile(fileName, target))
        openTruncate();
    else
        openAppend();
    pruneCopies();
}

void Logger::pruneCopies() {
    if (keptCopies < 0) return;
    std::string base, ext;
    splitName(fileName, base, ext);
    const std::string folder = folderOf(base), prefix = fileNameOf(base) + "_";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    // Oldest first: by modification time, then by name (stamps and numbers grow).
    std::vector<std::pair<std::pair<int64_t, std::string>, std::string>> copies;
    constexpr size_t kMaxEntries = 100000;
    size_t seen = 0;
    while (dirent* e = readdir(dir)) {
        if (++seen > kMaxEntries) break;
        const std::string n = e->d_name;
        if (n.size() <= prefix.size() + 4 || n.compare(0, prefix.size(), prefix) != 0 ||
            n.compare(n.size() - 4, 4, ".log") != 0)
            continue;
        const std::string path = joinPath(folder, n);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        copies.push_back({{static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, n}, path});
    }
    closedir(dir);
    if (copies.size() <= static_cast<size_t>(keptCopies)) return;
    std::sort(copies.begin(), copies.end());
    for (size_t i = 0; i + static_cast<size_t>(keptCopies) < copies.size(); ++i) std::remove(copies[i].second.c_str());
}

void Logger::rotateAtOpen() {
    std::string base, ext;
    splitName(fileName, base, ext);

    std::lock_guard<std::mutex> g(lock);
    if (file.is_open()) file.close();

    bool saved = true;
    if (readable(fileName)) {
        const std::string stamp = base + "_" + utcStamp();
        std::string candidate = stamp + ".log";
        for (unsigned n = 0; readable(candidate); ++n)
            candidate = stamp + "_" + std::to_string(n) + ".log";
        saved = copyFile(fileName, candidate);
    }
    for (unsigned n = 0;; ++n) {
        const std::string f = base + "_" + std::to_string(n) + ".log";
        if (!readable(f)) break;
        const std::string g2 = withoutLogExt(f) + "_" + utcStamp() + ".log";
        if (copyFile(f, g2)) std::remove(f.c_str());
    }
    if (saved)
        openTruncate();
    else
        openAppend();
    pruneCopies();
}

LogStream& LogStream::operator<<(LogTag tag) {
    switch (tag) {
    case logError: kind = 0; break;
    case logMessage: kind = 1; break;
    case logDebug: kind = 2; break;
    case logEnd: {
        std::string t = text.str();
        if (t.empty()) break;
        if (Logger* l = getLogger(0)) {
            if (kind == 0)
                l->error(t);
            else if (kind == 2)
                l->debug(t);
            else
                l->message(t);
        }
        text.str(std::string());
        text.clear();
        break;
    }
    }
    return *this;
}

} // namespace Tarvik
