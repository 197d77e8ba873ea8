#pragma once
// Registered folders below the maker's application-data folder, and whole-file helpers.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik {

class Paths {
public:
    static Paths& instance();

    void setAppFolder(const std::string& name);
    bool registerPath(int32_t id, const std::string& subPath);
    std::string getPath(int32_t id, bool create);

    const std::string& userDataFolder() const { return userData; }

private:
    Paths() = default;
    struct Entry { std::string subPath; };
    std::string userData;
    std::string appFolder;
    std::map<int32_t, std::unique_ptr<Entry>> entries;
};

std::string joinPath(const std::string& a, const std::string& b);
bool createDirectories(const std::string& path);
bool isDirectory(const std::string& path);
// The folder part of a path ("." for a bare name) and the name after the last "/".
std::string folderOf(const std::string& path);
std::string fileNameOf(const std::string& path);
bool fileExists(const std::string& path);
// Flushes the folder holding path to disk, so that a file just created or renamed there
// survives a crash; errno is kept on failure. A file system that cannot flush folders counts as flushed.
bool syncFolderOf(const std::string& path);
// extraCapacity: room kept behind the data, so it can grow without a copy.
bool readFile(const std::string& path, std::vector<unsigned char>& out, size_t extraCapacity = 0);
bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes);

} // namespace Tarvik
