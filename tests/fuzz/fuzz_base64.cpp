// Both base64 decoders on arbitrary text; what they accept must round-trip.
#include "support/Base64.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (auto decode : {&Tarvik::base64Decode, &Tarvik::base64DecodeTable}) {
        std::vector<unsigned char> bytes = decode(text);
        if (bytes.empty()) continue;
        if (Tarvik::base64Decode(Tarvik::base64Encode(bytes)) != bytes) std::abort();
        if (Tarvik::base64DecodeTable(Tarvik::base64Encode(bytes)) != bytes) std::abort();
    }
    const std::vector<unsigned char> raw(data, data + size);
    if (!raw.empty() && Tarvik::base64Decode(Tarvik::base64Encode(raw)) != raw) std::abort();
    return 0;
}
