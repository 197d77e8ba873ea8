#include "token/Digest.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <mutex>

namespace Tarvik {

namespace {

struct DigestEntry {
    int32_t code;
    const char* name;
    size_t length;
    std::vector<unsigned char> prefix;
};

const std::vector<DigestEntry>& table() {
    static const std::vector<DigestEntry> t = {
        {HashSHA1, "SHA1", 20, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
        {HashRIPEMD160, "RIPEMD160", 20, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x24, 0x03, 0x02, 0x01, 0x05, 0x00, 0x04, 0x14}},
        {HashSHA224, "SHA224", 28, {}},
        {HashSHA256, "SHA256", 32, {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20}},
        {HashSHA512, "SHA512", 64, {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40}},
        {HashMD5, "MD5", 16, {}},
        {HashMD4, "MD4", 16, {}},
        {HashSHA384, "SHA384", 48, {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30}},
    };
    return t;
}

const DigestEntry* find(int32_t code) {
    for (const auto& e : table())
        if (e.code == code) return &e;
    return nullptr;
}

// Kept for the life of the process.
OSSL_PROVIDER* loadedProviders[2] = {nullptr, nullptr};

// Fetches a digest; old ones (MD4, on some builds RIPEMD-160) live in the legacy provider.
EVP_MD* fetch(const char* name) {
    if (EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr)) return md;
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading any provider explicitly turns off the implicit default one.
        loadedProviders[0] = OSSL_PROVIDER_load(nullptr, "default");
        loadedProviders[1] = OSSL_PROVIDER_load(nullptr, "legacy");
    });
    return EVP_MD_fetch(nullptr, name, nullptr);
}

} // namespace

size_t digestLength(int32_t code) {
    const DigestEntry* e = find(code);
    return e ? e->length : 0;
}

bool computeDigest(const unsigned char* data, size_t len, std::vector<unsigned char>& out,
                   int32_t code, bool withDigestInfo) {
    const DigestEntry* e = find(code);
    if (!e || !data || len == 0) return false;
    EVP_MD* md = fetch(e->name);
    if (!md) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, data, len) == 1 &&
              EVP_DigestFinal_ex(ctx, buf, &n) == 1 && n == e->length;
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    if (!ok) return false;
    out.insert(out.end(), buf, buf + n);
    if (withDigestInfo && !e->prefix.empty()) out.insert(out.begin(), e->prefix.begin(), e->prefix.end());
    return true;
}

bool computeDigest(const std::vector<unsigned char>& input, std::vector<unsigned char>& out, int32_t code,
                   bool withDigestInfo) {
    return computeDigest(input.data(), input.size(), out, code, withDigestInfo);
}

} // namespace Tarvik
