#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tarvik {

// Digest codes as stored and passed around by the signing library.
enum HashAlgorithm : int32_t {
    HashSHA1 = 0,
    HashRIPEMD160 = 1,
    HashSHA224 = 2,
    HashSHA256 = 3,
    HashSHA512 = 4,
    HashMD5 = 5,
    HashMD4 = 6,
    HashSHA384 = 8,
};

// Appends the digest of input to out; with withDigestInfo and a code that has a
// PKCS #1 DigestInfo header, the header is put in front of out's content.
// Fails for unknown or unavailable codes and for empty input.
bool computeDigest(const std::vector<unsigned char>& input, std::vector<unsigned char>& out,
                   int32_t code, bool withDigestInfo);

// Same over a memory range (no copy of large inputs).
bool computeDigest(const unsigned char* data, size_t len, std::vector<unsigned char>& out,
                   int32_t code, bool withDigestInfo);

// Length in bytes of the digest for a code, 0 when the code is not a digest.
size_t digestLength(int32_t code);

} // namespace Tarvik
