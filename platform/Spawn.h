#pragma once
// Helper processes: started from a clean state (not a fork of this one), talked to over
// a socket that carries open descriptors, stopped at once when needed.

#include <csignal>
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace Tarvik { namespace platform {

// Spawn attributes under which a child starts with SIGPIPE at its default, though this
// program ignores it; destroy them after the spawn.
inline void usualSignals(posix_spawnattr_t& attr) {
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
}

struct Child {
    pid_t pid = -1;
    int socket = -1;  // this side of the pair; the child has its side as descriptor 3
};

// Starts program with args, an empty environment and a socket as its descriptor 3;
// pid -1 when it cannot be started.
Child spawnChild(const std::string& program, const std::vector<std::string>& args);
// Kills the child at once and collects it; the socket is closed.
void killChild(Child& child);
// Waits for the child's end: its wait status, or -1.
int reapChild(Child& child);

// One message with up to four descriptors; false when the peer is gone.
bool sendMessage(int socket, const std::string& bytes, const std::vector<int>& fds = {});
// Waits up to timeoutMs (-1: no limit) for one message: 1 received, 0 timeout, -1 peer gone or failed.
int receiveMessage(int socket, std::string& bytes, std::vector<int>& fds, int timeoutMs);

}} // namespace Tarvik::platform
