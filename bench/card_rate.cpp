// The card's own pace: C_Sign in a loop through the same module the signer uses, over a
// SHA-256 digest like the signer's, in one session or in several sessions on as many
// threads (the login is shared, as in a run with --sessions). Prints signatures per second.
// Usage: bench_card_rate qualified|advanced [SECONDS] [SESSIONS]
#include "token/PKCS11.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    const bool qualified = argc < 2 || std::string(argv[1]) != "advanced";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
    const int sessions = argc > 3 ? std::atoi(argv[3]) : 1;
    if (sessions < 1 || sessions > 64) {
        std::fprintf(stderr, "bench_card_rate: sessions must be 1 to 64\n");
        return 2;
    }
    Tarvik::acPKCS11 card;
    std::vector<Tarvik::SlotEntry*> slots;
    Tarvik::CardKey key;
    if (!card.GetSlots(slots) || !card.OpenSession(0) || !card.findKey(qualified, key)) {
        std::fprintf(stderr, "bench_card_rate: no card or key\n");
        return 1;
    }
    std::vector<CK_SESSION_HANDLE> handles = {card.sessionHandle()};
    while (handles.size() < static_cast<size_t>(sessions)) {
        CK_SESSION_HANDLE more = 0;
        if (!card.openSiblingSession(more)) {
            std::fprintf(stderr, "bench_card_rate: only %zu sessions\n", handles.size());
            return 1;
        }
        handles.push_back(more);
    }
    const std::vector<unsigned char> data(180, 0x5A);  // about the size of the signed attributes
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (CK_SESSION_HANDLE h : handles) {
        threads.emplace_back([&, h] {
            std::vector<unsigned char> out(2048);
            int32_t kind = -1;
            CK_RV rv = CKR_OK;
            do {
                uint32_t len = static_cast<uint32_t>(out.size());
                if (!Tarvik::acPKCS11::signInSession(h, key, data.data(), static_cast<uint32_t>(data.size()), out.data(),
                                                     len, kind, rv)) {
                    failed = true;
                    return;
                }
                ++done;
            } while (std::chrono::steady_clock::now() < until);
        });
    }
    for (std::thread& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (size_t i = 1; i < handles.size(); ++i) card.closeSession(handles[i]);
    card.CloseSession();
    if (failed) {
        std::fprintf(stderr, "bench_card_rate: the card refused to sign\n");
        return 1;
    }
    std::printf("%.1f\n", static_cast<double>(done) / elapsed);
    return 0;
}
