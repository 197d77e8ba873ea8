#pragma once
// Confinement of a helper process that reads untrusted input: after confine() it can
// only use the descriptors it holds and its memory.

#include <cstddef>
#include <string>

namespace Tarvik { namespace platform {

// Address space above Confinement::memoryBytes that the hard limit leaves for mapping
// one document (2 GiB, the largest the engine reads, and its update).
constexpr size_t kMappingRoom = (size_t(2) << 30) + (size_t(1) << 20);

struct Confinement {
    size_t memoryBytes = 0;  // address-space limit; 0: none
    int openFiles = 16;
    // A renderer needs its fonts and threads: files may be opened, but no process
    // started, traced or signalled, no program run and no socket opened.
    bool renderer = false;
};

// Closes every descriptor above 3, forbids core dumps, applies the limits, takes away
// the file system (Landlock, where the kernel has it) and every system call beyond
// reading and writing given descriptors, memory and the socket (seccomp). False, and
// why, when a step failed: the caller must not go on unconfined.
bool confine(const Confinement& c, std::string& why);

}} // namespace Tarvik::platform
