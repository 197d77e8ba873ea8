#include "convert/SecurePdf.h"

#include "pdf2pdf/pdf2pdf.h"
#include "platform/Platform.h"
#include "support/Log.h"

#include <cstdlib>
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

} // namespace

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
    const int status = pdf2pdf(input.c_str(), temp.c_str(), kSettingsKey, dpi, 0, 1, -1);
    theLog << logMessage << "pdf2pdf returned " << status << logEnd;
    if (status == 0) return temp;
    // An empty leftover per failed document would only litter the temp folder.
    ::unlink(temp.c_str());
    return std::string();
}

}} // namespace Tarvik::convert
