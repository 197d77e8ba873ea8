#include "platform/wx/InstanceLink.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace Tarvik { namespace platform {

namespace {

// A start hands over at most this much; more is no list of files.
constexpr size_t kMaxMessage = 4u << 20;

bool addressOf(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

std::string absolute(const std::string& path) {
    // "--name=value": one of the start's options, passed on as it stands.
    if (path.empty() || path[0] == '/' || path.rfind("--", 0) == 0) return path;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

bool writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

std::string InstanceSocketPath() {
    // One workbench per home folder, as the instance check counts them.
    const char* home = std::getenv("HOME");
    char name[64];
    std::snprintf(name, sizeof name, "/quillmark-%016zx.socket", std::hash<std::string>()(home ? home : ""));
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (runtime && *runtime && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid())
        return std::string(runtime) + name;
    // A folder only its user can enter; one that exists must be ours and private.
    const std::string dir = "/tmp/quillmark-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077)) return {};
    return dir + name;
}

bool ForwardToRunningInstance(const std::string& socketPath, const std::vector<std::string>& paths, int waitMs) {
    sockaddr_un addr;
    if (!addressOf(socketPath, addr)) return false;
    std::string message;
    for (const std::string& p : paths) message += absolute(p) + '\0';
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const bool ok = writeAll(fd, message.data(), message.size());
            shutdown(fd, SHUT_WR);
            // The listener answers one byte once it has taken the paths.
            char ack = 0;
            pollfd p{fd, POLLIN, 0};
            const bool taken = ok && poll(&p, 1, 5000) == 1 && ::recv(fd, &ack, 1, 0) == 1 && ack == '+';
            close(fd);
            return taken;
        }
        close(fd);
        if (std::chrono::steady_clock::now() >= until) return false;
        // The first start may not be listening yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

InstanceListener::InstanceListener(std::string socketPath, std::function<void(std::vector<std::string>)> received)
    : m_path(std::move(socketPath)), m_received(std::move(received)) {
    sockaddr_un addr;
    if (!addressOf(m_path, addr) || pipe2(m_wake, O_CLOEXEC) != 0) return;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // A socket left behind by a start that crashed; only the one instance gets this far.
    unlink(m_path.c_str());
    const mode_t old = umask(077);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    umask(old);
    if (!bound || listen(fd, 8) != 0) {
        close(fd);
        return;
    }
    m_socket = fd;
    m_thread = std::thread([this] { serve(); });
}

InstanceListener::~InstanceListener() {
    if (m_thread.joinable()) {
        const char stop = 'x';
        ssize_t ignored = write(m_wake[1], &stop, 1);
        (void)ignored;
        m_thread.join();
    }
    if (m_socket >= 0) {
        close(m_socket);
        unlink(m_path.c_str());
    }
    for (int fd : m_wake)
        if (fd >= 0) close(fd);
}

void InstanceListener::serve() {
    for (;;) {
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        const int client = accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Only the user's own starts are heard.
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
            close(client);
            continue;
        }
        std::string message;
        char buf[4096];
        bool complete = false;
        for (;;) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) break;
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                complete = n == 0;
                break;
            }
            message.append(buf, static_cast<size_t>(n));
            if (message.size() > kMaxMessage) break;
        }
        if (complete) {
            std::vector<std::string> paths;
            size_t start = 0;
            for (size_t i = 0; i < message.size(); ++i)
                if (message[i] == '\0') {
                    if (i > start) paths.push_back(message.substr(start, i - start));
                    start = i + 1;
                }
            m_received(std::move(paths));
            writeAll(client, "+", 1);
        }
        close(client);
    }
}

}} // namespace Tarvik::platform
