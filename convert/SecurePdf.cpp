#include "convert/SecurePdf.h"

#include "platform/Platform.h"
#include "support/Log.h"

#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

namespace Tarvik { namespace convert {

const char* const kSettingsKey = "SOFTWARE\\Tarvik GmbH\\q.seal PDF";

namespace {

std::string tempFolder() {
    std::string dir = platform::getEnv("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

using InitFn = int (*)();
using ConvertFn = int (*)(const char*, const char*, const char*, int, int, int, int);

struct Library {
    InitFn init = nullptr;
    ConvertFn convert = nullptr;
};

// Loaded on first use: the renderer and the image libraries it pulls in would cost every
// run that converts nothing tens of milliseconds at start. Only the copy beside the
// program is taken.
const Library& library() {
    static const Library lib = [] {
        Library l;
        const std::string path = platform::executableDir() + "/libpdf2pdf.so";
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            theLog << logError << "Quillmark: Cannot load " << path << ": " << (why ? why : "") << logEnd;
            return l;
        }
        l.init = reinterpret_cast<InitFn>(dlsym(handle, "pdf2pdf_initGlobals"));
        l.convert = reinterpret_cast<ConvertFn>(dlsym(handle, "pdf2pdf"));
        if (!l.init || !l.convert) {
            theLog << logError << "Quillmark: " << path << " lacks pdf2pdf" << logEnd;
            l = Library();
        }
        return l;
    }();
    return lib;
}

} // namespace

bool InitSecurePdf() {
    const Library& lib = library();
    return lib.init && lib.init() == 0;
}

std::string ConvertToSecurePdf(const std::string& input, int dpi) {
    std::string name = tempFolder() + "/pdfXXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) {
        theLog << logError << "Quillmark: Cannot create a temporary file in " << tempFolder() << logEnd;
        return std::string();
    }
    ::close(fd);
    const std::string temp = buf.data();
    if (ConvertSecurePdf(input, temp, dpi) == 0) return temp;
    // An empty leftover per failed document would only litter the temp folder.
    ::unlink(temp.c_str());
    return std::string();
}

int ConvertSecurePdf(const std::string& input, const std::string& output, int dpi) {
    const Library& lib = library();
    if (!lib.convert) return -1;
    const int status = lib.convert(input.c_str(), output.c_str(), kSettingsKey, dpi, 0, 1, -1);
    theLog << logMessage << "pdf2pdf returned " << status << logEnd;
    return status;
}

}} // namespace Tarvik::convert
