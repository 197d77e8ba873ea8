// quillmark-reader: reads one document after another for the card process, confined to
// the descriptors it is handed. It never sees the card, a PIN or a path.
#include "convert/SecurePdf.h"
#include "frontend/LibQsealPdf.h"
#include "pdf/LongTerm.h"
#include "pdf/PdfTools.h"
#include "pdf/RawPdf.h"
#include "platform/confine/Confine.h"
#include "platform/Spawn.h"
#include "cms/Timestamp.h"
#include "run/ReaderProtocol.h"
#include "run/Verify.h"
#include "support/Log.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#ifdef QUILL_READER_PROBE
#include <fcntl.h>
#endif

using namespace Tarvik;
using namespace Tarvik::run::reader;

namespace {

constexpr int kSocket = 3;
std::string errors;
bool rendererReady = false;

// Errors and messages go back with the answer, each line led by its kind ('E' or 'M').
void keepErrors(int kind, const std::string& text) {
    if (kind <= 1 && errors.size() < 16384) errors += (kind == 0 ? "E" : "M") + text + "\n";
}

bool readAll(int fd, std::vector<unsigned char>& out) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out.clear();
    out.reserve(static_cast<size_t>(st.st_size) + qseal::pdfTools::updateReserve);
    // From the start whatever the descriptor's position: a file may come back for more.
    unsigned char buf[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        at += n;
        out.insert(out.end(), buf, buf + n);
    }
}

bool writeAll(int fd, const std::vector<unsigned char>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

Answer prepare(const Request& r, int in, int out) {
    Answer a;
    std::vector<unsigned char> pdf;
    if (!readAll(in, pdf)) {
        a.status = kReadFailed;
        return a;
    }
#ifdef QUILL_READER_PROBE
    // Test documents say what they make the reader do.
    auto has = [&](const char* m) { return std::search(pdf.begin(), pdf.end(), m, m + std::strlen(m)) != pdf.end(); };
    if (has("%QUILL-PROBE-STALL"))
        for (;;) ::sleep(1);
    if (has("%QUILL-PROBE-CRASH")) __builtin_trap();
#endif
    HashResult hash;
    LibQsealPdf lib;
    a.status = lib.prepareDocument(std::move(pdf), r.request, r.options, hash);
    if (a.status != 0) return a;
    if (!writeAll(out, hash.preparedPdf)) {
        a.status = kWriteFailed;
        return a;
    }
    a.hashCode = hash.hashCode;
    a.contentsOffset = hash.contentsOffset;
    a.size = static_cast<int64_t>(hash.preparedPdf.size());
    size_t d = static_cast<size_t>(hash.contentsOffset) + 1;
    while (d < hash.preparedPdf.size() && hash.preparedPdf[d] == '0') ++d;
    a.gapDigits = static_cast<int64_t>(d - static_cast<size_t>(hash.contentsOffset) - 1);
    a.digest.assign(hash.digest.begin(), hash.digest.end());
    return a;
}

// Validation data (and, when asked, a document timestamp's update) behind a signed copy.
// The output may be the document's own file: then only what is new is written.
Answer extend(const Request& r, int in, int out, int materialFd) {
    Answer a;
    std::vector<unsigned char> pdf, raw;
    qseal::DssMaterial material;
    if (!readAll(in, pdf) || !readAll(materialFd, raw)) {
        a.status = kReadFailed;
        return a;
    }
    if (!decode(std::string(raw.begin(), raw.end()), material)) {
        a.status = kBadRequest;
        return a;
    }
    const size_t before = pdf.size();
    struct stat si, so;
    const bool sameFile = ::fstat(in, &si) == 0 && ::fstat(out, &so) == 0 && si.st_dev == so.st_dev && si.st_ino == so.st_ino;
    a.status = qseal::appendDss(pdf, material);
    HashResult hash;
    if (a.status == 0 && r.gap > 0) a.status = qseal::prepareDocumentTimestamp(pdf, static_cast<int32_t>(r.gap), hash);
    if (a.status != 0) return a;
    bool written;
    if (sameFile) {
        size_t done = before;
        written = true;
        while (written && done < pdf.size()) {
            const ssize_t n = ::pwrite(out, pdf.data() + done, pdf.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) written = false;
            else done += static_cast<size_t>(n);
        }
    } else {
        written = writeAll(out, pdf);
    }
    if (!written) {
        a.status = kWriteFailed;
        return a;
    }
    a.size = static_cast<int64_t>(pdf.size());
    if (r.gap > 0) {
        a.hashCode = hash.hashCode;
        a.contentsOffset = hash.contentsOffset;
        size_t d = static_cast<size_t>(hash.contentsOffset) + 1;
        while (d < pdf.size() && pdf[d] == '0') ++d;
        a.gapDigits = static_cast<int64_t>(d - static_cast<size_t>(hash.contentsOffset) - 1);
        a.digest.assign(hash.digest.begin(), hash.digest.end());
    }
    return a;
}

// What a document holds for long-term validation, written into the answer file.
Answer inventory(int in, int out) {
    Answer a;
    std::vector<unsigned char> pdf;
    if (!readAll(in, pdf)) {
        a.status = kReadFailed;
        return a;
    }
    if (pdf.size() > static_cast<size_t>(INT32_MAX)) {
        a.status = qseal::PDFOFFSET_ERROR;
        return a;
    }
    qseal::rawPdf raw(std::string(), std::move(pdf), 0);
    a.status = raw.parseXref();
    if (a.status == 0 && raw.encrypted()) a.status = qseal::PDFENCRYPTED_ERROR;
    qseal::LongTermInventory found;
    if (a.status == 0) a.status = qseal::longTermInventory(raw, found);
    if (a.status != 0) return a;
    const std::string bytes = encode(found);
    if (!writeAll(out, std::vector<unsigned char>(bytes.begin(), bytes.end()))) a.status = kWriteFailed;
    return a;
}

// The secure copy: the renderer reads the document through its descriptor's /proc name and
// writes the copy where the card process asked (its writer renames a file into place).
Answer convertCopy(const Request& r, int in) {
    Answer a;
    const std::string from = "/proc/self/fd/" + std::to_string(in);
    if (!rendererReady || r.output.empty() || r.dpi < 36 || r.dpi > 1200) a.status = kBadRequest;
    else a.status = convert::ConvertSecurePdf(from, r.output, static_cast<int>(r.dpi));
    return a;
}

// A document's signatures checked against the CAs the request names.
Answer verify(const Request& r, int in) {
    Answer a;
    std::vector<unsigned char> pdf;
    if (!readAll(in, pdf)) {
        a.status = kReadFailed;
        return a;
    }
    std::string why;
    X509_STORE* store = r.pem.empty() ? X509_STORE_new() : qseal::cms::caStoreFromPem(r.pem, why);
    if (!store) store = X509_STORE_new();
    a.report = run::EncodeReport(run::VerifyBytes(std::string(), std::move(pdf), store));
    X509_STORE_free(store);
    return a;
}

#ifdef QUILL_READER_PROBE
// Test readers only: what a crafted document might make a reader do.
Answer probe(const std::string& what) {
    Answer a;
    if (what == "open") {
        const int fd = ::open("/etc/hostname", O_RDONLY);
        a.status = fd >= 0 ? 0 : -errno;
        a.log = fd >= 0 ? "opened" : std::strerror(errno);
    } else if (what == "stall") {
        for (;;) ::sleep(1);
    } else if (what == "crash") {
        __builtin_trap();
    } else if (what == "eat") {
        std::vector<std::vector<char>> hog;
        for (;;) hog.emplace_back(size_t(16) << 20, 'x');
    }
    return a;
}
#endif

} // namespace

// quillmark-reader [--memory BYTES] [--convert]
int main(int argc, char** argv) {
    platform::Confinement limits;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--memory") == 0 && i + 1 < argc)
            limits.memoryBytes = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--convert") == 0)
            limits.renderer = true;
    }
    // The renderer is loaded before the file system is taken away; a reader that
    // converts does nothing else.
    if (limits.renderer) rendererReady = convert::InitSecurePdf();
    // OpenSSL reads its configuration and finds its algorithms once, while it still can.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    EVP_MD_free(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    std::string why;
    if (!platform::confine(limits, why)) {
        const std::string line = "quillmark-reader: not confined: " + why + "\n";
        (void)!::write(2, line.data(), line.size());
        _exit(kExitUnconfined);
    }
    // Out of memory under the limit: the card process reports it, nothing is half done.
    std::set_new_handler([] { _exit(kExitOutOfMemory); });
    getLogger(0)->setSink(keepErrors);
    for (;;) {
        std::string msg;
        std::vector<int> fds;
        if (platform::receiveMessage(kSocket, msg, fds, -1) != 1) _exit(0);
        Request r;
        Answer a;
        errors.clear();
        if (!decode(msg, r)) {
            a.status = kBadRequest;
        } else if (r.op == kPrepare && fds.size() == 2 && !limits.renderer) {
            a = prepare(r, fds[0], fds[1]);
        } else if (r.op == kExtend && fds.size() == 3 && !limits.renderer) {
            a = extend(r, fds[0], fds[1], fds[2]);
        } else if (r.op == kInventory && fds.size() == 2 && !limits.renderer) {
            a = inventory(fds[0], fds[1]);
        } else if (r.op == kVerify && fds.size() == 1 && !limits.renderer) {
            a = verify(r, fds[0]);
        } else if (r.op == kConvert && fds.size() == 1 && limits.renderer) {
            a = convertCopy(r, fds[0]);
#ifdef QUILL_READER_PROBE
        } else if (r.op == kProbe) {
            a = probe(r.probe);
#endif
        } else {
            a.status = kBadRequest;
        }
        for (int fd : fds) ::close(fd);
        if (a.log.empty()) a.log = errors;
        if (!platform::sendMessage(kSocket, encode(a))) _exit(0);
    }
}
