// The card's own pace: C_Sign in a loop in one session through the same module the
// signer uses, over a SHA-256 digest like the signer's. Prints signatures per second.
// Usage: bench_card_rate qualified|advanced [SECONDS]
#include "token/PKCS11.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const bool qualified = argc < 2 || std::string(argv[1]) != "advanced";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
    Tarvik::acPKCS11 card;
    std::vector<Tarvik::SlotEntry*> slots;
    Tarvik::CardKey key;
    if (!card.GetSlots(slots) || !card.OpenSession(0) || !card.findKey(qualified, key)) {
        std::fprintf(stderr, "bench_card_rate: no card or key\n");
        return 1;
    }
    const std::vector<unsigned char> data(180, 0x5A);  // about the size of the signed attributes
    std::vector<unsigned char> out(2048);
    int32_t kind = -1;
    long n = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
        uint32_t len = static_cast<uint32_t>(out.size());
        if (!card.signWithKey(key, data.data(), static_cast<uint32_t>(data.size()), out.data(), len, kind)) {
            std::fprintf(stderr, "bench_card_rate: the card refused to sign\n");
            return 1;
        }
        ++n;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds);
    card.CloseSession();
    std::printf("%.1f\n", n / elapsed);
    return 0;
}
