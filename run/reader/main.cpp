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
#include "support/Messages.h"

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
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

#ifdef QUILL_READER_PROBE
Answer probe(const std::string& what);
#endif

// A refusal goes back with where and why; logged here unless the library call that
// refused has logged it already.
void carry(Answer& a, const qseal::Failure& f, bool logged) {
    if (a.status == 0) return;
    const qseal::Failure known = f.code == a.status ? f : qseal::Failure{a.status, -1, "no place recorded"};
    if (!logged) theLog << logError << "quillmark-reader: " << qseal::describe(known) << logEnd;
    if (f.code != a.status) return;
    a.offset = f.offset;
    a.what = f.what.substr(0, kMaxFailureText);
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

// A read-only shared mapping of the first n bytes of a file. The address-space limit
// grows by the mapping's size while it lives: its pages are the file's, and the heap
// keeps the room the limit gave it (the hard limit leaves room for one document).
class Mapping {
public:
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { reset(); }

    bool map(int fd, size_t n) {
        reset();
        if (n == 0) return true;
        rlimit lim{};
        if (::getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
            saved = lim;
            raised = true;
            lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max - lim.rlim_cur > n ? lim.rlim_cur + n : lim.rlim_max;
            (void)::setrlimit(RLIMIT_AS, &lim);
        }
        void* p = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            reset();
            return false;
        }
        bytes = static_cast<const unsigned char*>(p);
        size = n;
        return true;
    }
    void reset() {
        if (bytes) ::munmap(const_cast<unsigned char*>(bytes), size);
        bytes = nullptr;
        size = 0;
        if (raised) (void)::setrlimit(RLIMIT_AS, &saved);
        raised = false;
    }
    const unsigned char* data() const { return bytes ? bytes : reinterpret_cast<const unsigned char*>(""); }

private:
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    rlimit saved{};
    bool raised = false;
};

// A whole regular file, mapped read-only (its pages are read as they are needed); n its
// size. One too large for the engine's offsets is not mapped: the caller refuses it by n.
bool mapWhole(int fd, Mapping& m, size_t& n) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    n = static_cast<size_t>(st.st_size);
    return n > static_cast<size_t>(INT32_MAX) || m.map(fd, n);
}

bool writeAt(int fd, const unsigned char* p, size_t n, off_t at) {
    for (size_t done = 0; done < n;) {
        const ssize_t w = ::pwrite(fd, p + done, n - done, at + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// The first n bytes of in become out's content, copied inside the kernel where it can
// (a reflink on file systems that share extents), else through a fixed buffer. Returns
// the bytes copied (fewer when in is shorter), or -1.
int64_t copyFile(int in, int out, int64_t n) {
    if (::ftruncate(out, 0) != 0) return -1;
    // The room is taken at once: a copy that does not fit fails before it has filled the
    // disk under another reader's copy.
    if (n > 0 && ::fallocate(out, 0, 0, n) != 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        return -1;
    loff_t from = 0, to = 0;
    bool kernel = true;
    while (kernel && from < n) {
        const ssize_t c = ::copy_file_range(in, &from, out, &to, static_cast<size_t>(std::min<int64_t>(n - from, 1 << 30)), 0);
        if (c < 0 && errno == EINTR) continue;
        if (c == 0) break;
        if (c < 0) {
            // Refused (across file systems, by the filter, by an old kernel): the rest by hand.
            if (errno != EXDEV && errno != EPERM && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return -1;
            kernel = false;
        }
    }
    static unsigned char buf[1 << 20];
    while (!kernel && from < n) {
        const ssize_t c = ::pread(in, buf, static_cast<size_t>(std::min<int64_t>(n - from, sizeof buf)), from);
        if (c < 0 && errno == EINTR) continue;
        if (c < 0) return -1;
        if (c == 0) break;
        if (!writeAt(out, buf, static_cast<size_t>(c), from)) return -1;
        from += c;
    }
    // A document that shrank meanwhile leaves no room behind its copy.
    if (from < n && ::ftruncate(out, from) != 0) return -1;
    return from;
}

// The prepared copy is made from the document's bytes first; the engine then reads that
// copy, so what is checked and digested is what the copy holds, whatever happens to the
// document meanwhile. Only the update and the cross-reference data are held in memory.
Answer prepare(const Request& r, int in, int out) {
    Answer a;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        a.status = kReadFailed;
        return a;
    }
    if (static_cast<uint64_t>(st.st_size) > static_cast<uint64_t>(INT32_MAX) - qseal::pdfTools::updateReserve) {
        theLog << logError << "quillmark-reader: document too large: " << st.st_size << logEnd;
        a.status = qseal::PDFOFFSET_ERROR;
        return a;
    }
    const int64_t n = copyFile(in, out, st.st_size);
    if (n < 0) {
        a.status = kWriteFailed;
        return a;
    }
    Mapping copy;
    if (!copy.map(out, static_cast<size_t>(n))) {
        a.status = kReadFailed;
        return a;
    }
#ifdef QUILL_READER_PROBE
    // Test documents say what they make the reader do.
    auto has = [&](const char* m) {
        const unsigned char* p = copy.data();
        return std::search(p, p + n, m, m + std::strlen(m)) != p + n;
    };
    if (has("%QUILL-PROBE-STALL"))
        for (;;) ::sleep(1);
    if (has("%QUILL-PROBE-CRASH")) __builtin_trap();
    if (has("%QUILL-PROBE-EAT")) probe("eat");
#endif
    HashResult hash;
    std::unique_ptr<qseal::pdfTools> pdf;
    a.status = LibQsealPdf().prepareDocument(copy.data(), static_cast<size_t>(n), true, r.request, r.options, hash, pdf);
    if (a.status != 0) {
        carry(a, pdf->failure(), true);
        return a;
    }
    const qseal::pdfUpdate& upd = *pdf->update();
    const unsigned char* u = reinterpret_cast<const unsigned char*>(upd.buffer());
    const size_t total = static_cast<size_t>(upd.total());
    if (!writeAt(out, u, total, static_cast<off_t>(n))) {
        a.status = kWriteFailed;
        return a;
    }
    // The copy as written, read back through a mapping of its own.
    if (!copy.map(out, static_cast<size_t>(n) + total)) {
        a.status = kReadFailed;
        return a;
    }
    a.status = pdf->readBack(copy.data(), static_cast<size_t>(n) + total, true);
    if (a.status != 0) {
        carry(a, pdf->failure(), false);
        return a;
    }
    a.hashCode = hash.hashCode;
    a.contentsOffset = hash.contentsOffset;
    a.size = n + static_cast<int64_t>(total);
    size_t d = static_cast<size_t>(hash.contentsOffset - n) + 1;
    while (d < total && u[d] == '0') ++d;
    a.gapDigits = static_cast<int64_t>(d - static_cast<size_t>(hash.contentsOffset - n) - 1);
    a.digest.assign(hash.digest.begin(), hash.digest.end());
    return a;
}

// Validation data (and, when asked, a document timestamp's update) behind a signed copy.
// The output may be the document's own file (a prepared copy); otherwise the document is
// copied into it first. Either way the engine reads a mapping of the output and each
// update is written behind it, so only the updates are held in memory.
Answer extend(const Request& r, int in, int out, int materialFd) {
    Answer a;
    std::vector<unsigned char> raw;
    qseal::DssMaterial material;
    if (!readAll(materialFd, raw)) {
        a.status = kReadFailed;
        return a;
    }
    if (!decode(std::string(raw.begin(), raw.end()), material)) {
        a.status = kBadRequest;
        return a;
    }
    struct stat si, so;
    if (::fstat(in, &si) != 0 || ::fstat(out, &so) != 0 || !S_ISREG(si.st_mode) || si.st_size < 0) {
        a.status = kReadFailed;
        return a;
    }
    const bool sameFile = si.st_dev == so.st_dev && si.st_ino == so.st_ino;
    if (static_cast<uint64_t>(si.st_size) > static_cast<uint64_t>(INT32_MAX) - qseal::pdfTools::updateReserve) {
        theLog << logError << "quillmark-reader: document too large: " << si.st_size << logEnd;
        a.status = qseal::PDFOFFSET_ERROR;
        return a;
    }
    int64_t n = sameFile ? static_cast<int64_t>(si.st_size) : copyFile(in, out, si.st_size);
    if (n < 0) {
        a.status = kWriteFailed;
        return a;
    }
    const int64_t original = n;
    // A refused step leaves the output as it was before the steps.
    auto refused = [&](int32_t status, const qseal::Failure& why) {
        a.status = status;
        carry(a, why, false);
        if (::ftruncate(out, static_cast<off_t>(original)) != 0) a.status = kWriteFailed;
        return a;
    };
    Mapping file;
    if (!file.map(out, static_cast<size_t>(n))) {
        a.status = kReadFailed;
        return a;
    }
    qseal::Failure why;
    qseal::DssUpdate dss;
    if (int32_t st = qseal::buildDssUpdate(file.data(), static_cast<size_t>(n), true, material, dss, &why); st != 0)
        return refused(st, why);
    if (!dss.bytes.empty()) {
        if (!writeAt(out, reinterpret_cast<const unsigned char*>(dss.bytes.data()), dss.bytes.size(), static_cast<off_t>(n)))
            return refused(kWriteFailed, why);
        n += static_cast<int64_t>(dss.bytes.size());
        if (!file.map(out, static_cast<size_t>(n))) return refused(kReadFailed, why);
        if (int32_t st = qseal::checkDssReadback(file.data(), static_cast<size_t>(n), true, dss, &why); st != 0)
            return refused(st, why);
    }
    if (r.gap > 0) {
        qseal::pdfTools tools;
        HashResult hash;
        int32_t st = tools.loadBorrowed(file.data(), static_cast<size_t>(n), "document timestamp", true);
        if (st == 0) st = tools.prepareTimestampUpdate(static_cast<int32_t>(r.gap), hash);
        if (st != 0) return refused(st, tools.failure());
        const qseal::pdfUpdate& upd = *tools.update();
        const unsigned char* u = reinterpret_cast<const unsigned char*>(upd.buffer());
        const size_t total = static_cast<size_t>(upd.total());
        if (!writeAt(out, u, total, static_cast<off_t>(n))) return refused(kWriteFailed, tools.failure());
        if (!file.map(out, static_cast<size_t>(n) + total)) return refused(kReadFailed, tools.failure());
        if ((st = tools.readBack(file.data(), static_cast<size_t>(n) + total, true)) != 0) return refused(st, tools.failure());
        a.hashCode = hash.hashCode;
        a.contentsOffset = hash.contentsOffset;
        size_t d = static_cast<size_t>(hash.contentsOffset - n) + 1;
        while (d < total && u[d] == '0') ++d;
        a.gapDigits = static_cast<int64_t>(d - static_cast<size_t>(hash.contentsOffset - n) - 1);
        a.digest.assign(hash.digest.begin(), hash.digest.end());
        n += static_cast<int64_t>(total);
    }
    a.size = n;
    return a;
}

// What a document holds for long-term validation, written into the answer file.
Answer inventory(int in, int out) {
    Answer a;
    Mapping pdf;
    size_t n = 0;
    if (!mapWhole(in, pdf, n)) {
        a.status = kReadFailed;
        return a;
    }
    if (n > static_cast<size_t>(INT32_MAX)) {
        a.status = qseal::PDFOFFSET_ERROR;
        return a;
    }
    std::unique_ptr<qseal::rawPdf> document = qseal::rawPdf::borrow(std::string(), pdf.data(), n, true);
    qseal::rawPdf& raw = *document;
    a.status = raw.parseXref();
    if (a.status == 0 && raw.encrypted())
        a.status = raw.fail(qseal::PDFENCRYPTED_ERROR, raw.encryptionAt(), "the document is encrypted");
    qseal::LongTermInventory found;
    if (a.status == 0) a.status = qseal::longTermInventory(raw, found);
    if (a.status != 0) {
        carry(a, raw.failure(), false);
        return a;
    }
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

// A document's signatures checked against the CAs the request names; the report goes into the
// answer file (out), as a report of many signatures outgrows one message of the socket.
Answer verify(const Request& r, int in, int out) {
    Answer a;
    Mapping pdf;
    size_t n = 0;
    if (!mapWhole(in, pdf, n)) {
        a.status = kReadFailed;
        return a;
    }
    std::string why;
    X509_STORE* store = r.pem.empty() ? X509_STORE_new() : qseal::cms::caStoreFromPem(r.pem, why);
    if (!store) store = X509_STORE_new();
    const std::string report = run::EncodeReport(run::VerifyMapped(std::string(), pdf.data(), n, store));
    X509_STORE_free(store);
    if (!writeAll(out, std::vector<unsigned char>(report.begin(), report.end()))) a.status = kWriteFailed;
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

// quillmark-reader [--memory BYTES] [--convert] [--language LANG]
int main(int argc, char** argv) {
    platform::Confinement limits;
    std::string language = "de";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--memory") == 0 && i + 1 < argc)
            limits.memoryBytes = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--convert") == 0)
            limits.renderer = true;
        else if (std::strcmp(argv[i], "--language") == 0 && i + 1 < argc)
            language = argv[++i];
    }
    // The catalogue is read while the files are still there.
    useLanguage(language);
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
        } else if (r.op == kVerify && fds.size() == 2 && !limits.renderer) {
            a = verify(r, fds[0], fds[1]);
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
