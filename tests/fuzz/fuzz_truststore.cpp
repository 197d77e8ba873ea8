// The trust store's file reader and chain building on an arbitrary CAs.pem.
#include "cms/TrustStore.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("cas", 0);
    if (fd < 0) return 0;
    size_t off = 0;
    while (off < size) {
        ssize_t n = write(fd, data + off, size - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    Tarvik::TrustStore store;
    store.loadFile("/proc/self/fd/" + std::to_string(fd));
    close(fd);
    // Every stored certificate's chain, at a fixed time so that runs repeat.
    std::vector<const X509*> all;
    store.forEach([&](const X509* c) { all.push_back(c); });
    for (const X509* c : all) {
        std::vector<const X509*> chain;
        store.buildChain(c, chain, 1700000000);
        if (chain.size() > 64) __builtin_trap();
    }
    return 0;
}
