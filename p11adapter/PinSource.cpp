#include "p11adapter/PinSource.h"

#include "platform/Spawn.h"
#include "support/Messages.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace qsealp11 {

void PinBuffer::wipe() {
    explicit_bzero(bytes, sizeof bytes);
    len = 0;
}

bool PinBuffer::append(char c) {
    if (len >= kCapacity) return false;
    bytes[len++] = static_cast<unsigned char>(c);
    return true;
}

CK_RV readPinFile(const std::string& path, PinBuffer& pin) {
    pin.wipe();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, Tarvik::tr("qsealp11: die PIN-Datei %s ist nicht zu \xC3\xB6" "ffnen\n"), path.c_str());
        return CKR_GENERAL_ERROR;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        std::fprintf(stderr, Tarvik::tr("qsealp11: die PIN-Datei %s wird abgelehnt: sie muss eine gew\xC3\xB6hnliche Datei sein, "
                                        "die nur ihr Besitzer lesen kann\n"),
                     path.c_str());
        return CKR_GENERAL_ERROR;
    }
    // One byte more than a PIN may hold, so that a longer one is seen and refused, never cut.
    char buf[PinBuffer::kCapacity + 2];
    size_t got = 0;
    while (got < sizeof buf) {
        ssize_t n = read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    CK_RV rv = got > 0 ? CKR_OK : CKR_GENERAL_ERROR;
    bool ended = false;
    for (size_t i = 0; rv == CKR_OK && i < got; ++i) {
        if (buf[i] == '\n' || buf[i] == '\r') {
            ended = true;
            break;
        }
        if (!pin.append(buf[i])) rv = CKR_GENERAL_ERROR;
    }
    if (rv == CKR_OK && !ended && got == sizeof buf) rv = CKR_GENERAL_ERROR;
    if (rv != CKR_OK && got > 0)
        std::fprintf(stderr, Tarvik::tr("qsealp11: die PIN-Datei %s wird abgelehnt: ihre PIN ist l\xC3\xA4nger als %zu Zeichen\n"), path.c_str(),
                     PinBuffer::kCapacity);
    explicit_bzero(buf, sizeof buf);
    if (rv == CKR_OK && pin.size() == 0) rv = CKR_GENERAL_ERROR;
    if (rv != CKR_OK) pin.wipe();
    return rv;
}

namespace {

// One Assuan connection to a pinentry child over a socket pair.
class Assuan {
public:
    // How long a reply may take: the holder's typing, and everything else.
    static constexpr int kPinTimeoutMs = 300 * 1000;
    static constexpr int kReplyTimeoutMs = 10 * 1000;
    static constexpr int kExitTimeoutMs = 3 * 1000;

    ~Assuan() {
        explicit_bzero(line, sizeof line);
        if (fd >= 0) close(fd);
        if (child > 0) reap();
    }

    // Waits for the child a limited time, then ends it: a hung pinentry must not hold the signer.
    void reap() {
        int status = 0;
        for (int waited = 0; waited < kExitTimeoutMs; waited += 10) {
            pid_t r = waitpid(child, &status, WNOHANG);
            if (r == child || (r < 0 && errno != EINTR)) {
                child = 0;
                return;
            }
            usleep(10 * 1000);
        }
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        child = 0;
    }

    bool start(const std::string& program) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
        posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
        // Only its pipe: none of the signer's files, sockets or card handles.
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        // The host may ignore SIGPIPE; the pinentry starts as usual.
        posix_spawnattr_t attr;
        Tarvik::platform::usualSignals(attr);
        int rc = posix_spawn(&child, program.c_str(), &fa, &attr, argv, environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        close(sv[1]);
        fd = sv[0];
        if (rc != 0) {
            child = 0;
            return false;
        }
        return true;
    }

    // Reads one line into `line`; false at end of stream, when too long, or when the
    // child does not answer in time.
    bool readLine(int timeoutMs = kReplyTimeoutMs) {
        size_t n = 0;
        for (;;) {
            struct pollfd p = {fd, POLLIN, 0};
            int ready = poll(&p, 1, timeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            char c;
            ssize_t r = recv(fd, &c, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            if (c == '\n') break;
            if (n + 1 >= sizeof line) return false;
            line[n++] = c;
        }
        line[n] = '\0';
        lineLen = n;
        return true;
    }

    // Skips comment and status lines; true for OK, false for ERR or a broken stream.
    bool expectOk() {
        while (readLine()) {
            if (startsWith("OK")) return true;
            if (startsWith("ERR")) {
                lastError = std::strtoul(line + 3, nullptr, 10);
                return false;
            }
        }
        lastError = 0;
        return false;
    }

    bool send(const std::string& text) {
        std::string l = text + "\n";
        size_t off = 0;
        while (off < l.size()) {
            ssize_t w = ::send(fd, l.data() + off, l.size() - off, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            off += static_cast<size_t>(w);
        }
        return true;
    }

    bool startsWith(const char* p) const { return strncmp(line, p, strlen(p)) == 0 && (line[strlen(p)] == '\0' || line[strlen(p)] == ' '); }

    char line[1024] = {};
    size_t lineLen = 0;
    unsigned long lastError = 0;

private:
    int fd = -1;
    pid_t child = 0;
};

std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '%' || c == '\r' || c == '\n') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// GPG_ERR_CANCELED, possibly with a source in the high bits.
bool isCancel(unsigned long code) { return (code & 0xFFFF) == 99; }

} // namespace

bool takeGetpinLine(const char* line, size_t len, PinBuffer& pin, CK_RV& rv) {
    auto is = [&](const char* word) {
        const size_t n = strlen(word);
        return len >= n && memcmp(line, word, n) == 0 && (len == n || line[n] == ' ');
    };
    if (is("OK")) {
        rv = pin.size() > 0 ? CKR_OK : CKR_FUNCTION_CANCELED;
        return false;
    }
    if (is("ERR")) {
        // The code stands right after "ERR "; strtoul would run past a line without one.
        unsigned long code = 0;
        for (size_t i = 4; i < len && line[i] >= '0' && line[i] <= '9' && code < 0xFFFFFFFFul; ++i)
            code = code * 10 + static_cast<unsigned long>(line[i] - '0');
        rv = isCancel(code) ? CKR_FUNCTION_CANCELED : CKR_GENERAL_ERROR;
        return false;
    }
    if (is("D")) {
        // Percent-escaped data; may arrive in several D lines.
        for (size_t i = 2; i < len; ++i) {
            char c = line[i];
            if (c == '%' && i + 2 < len && hexValue(line[i + 1]) >= 0 && hexValue(line[i + 2]) >= 0) {
                c = static_cast<char>(hexValue(line[i + 1]) * 16 + hexValue(line[i + 2]));
                i += 2;
            }
            if (!pin.append(c)) {
                rv = CKR_GENERAL_ERROR;
                return false;
            }
        }
    }
    // Status and comment lines ("S ...", "# ...") are skipped.
    return true;
}

CK_RV askPinentry(const std::string& program, const std::string& description, PinBuffer& pin) {
    pin.wipe();
    // A relative name would be looked up from whatever the working folder is.
    if (program.empty() || program[0] != '/') {
        std::fprintf(stderr, Tarvik::tr("qsealp11: die PIN-Abfrage muss mit ihrem absoluten Pfad angegeben sein: %s\n"), program.c_str());
        return CKR_GENERAL_ERROR;
    }
    Assuan a;
    if (!a.start(program) || !a.expectOk()) {
        std::fprintf(stderr, Tarvik::tr("qsealp11: die PIN-Abfrage %s ist nicht zu starten\n"), program.c_str());
        return CKR_GENERAL_ERROR;
    }
    a.send("SETTITLE Quillmark");
    a.expectOk();
    a.send("SETDESC " + escape(description));
    a.expectOk();
    a.send("SETPROMPT PIN:");
    a.expectOk();
    a.send("SETOK _OK");
    a.expectOk();
    a.send(std::string("SETCANCEL ") + Tarvik::tr("_Abbrechen"));
    a.expectOk();
    // A terminal pinentry needs the controlling terminal; graphical ones ignore it.
    int tty = open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (tty >= 0) {
        close(tty);
        a.send("OPTION ttyname=/dev/tty");
        a.expectOk();
        if (const char* term = std::getenv("TERM")) {
            a.send(std::string("OPTION ttytype=") + term);
            a.expectOk();
        }
    }
    if (!a.send("GETPIN")) return CKR_GENERAL_ERROR;
    CK_RV rv = CKR_GENERAL_ERROR;
    while (a.readLine(Assuan::kPinTimeoutMs) && takeGetpinLine(a.line, a.lineLen, pin, rv)) {
    }
    explicit_bzero(a.line, sizeof a.line);
    a.send("BYE");
    if (rv != CKR_OK) pin.wipe();
    return rv;
}

} // namespace qsealp11
