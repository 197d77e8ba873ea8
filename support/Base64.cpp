#include "support/Base64.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <cctype>
#include <climits>

namespace Tarvik {

std::string base64Encode(const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return std::string();
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return std::string();
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new(BIO_s_mem());
    if (!b64 || !mem) {
        BIO_free(b64);
        BIO_free(mem);
        return std::string();
    }
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO* chain = BIO_push(b64, mem);
    std::string flat;
    if (BIO_write(chain, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size()) &&
        BIO_flush(chain) == 1) {
        BUF_MEM* buf = nullptr;
        BIO_get_mem_ptr(mem, &buf);
        if (buf && buf->data) flat.assign(buf->data, buf->length);
    }
    BIO_free_all(chain);

    std::string out;
    out.reserve(flat.size() + flat.size() / 76 * 2);
    for (size_t i = 0; i < flat.size(); ++i) {
        if (i > 0 && i % 76 == 0) out += "\r\n";
        out += flat[i];
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

std::vector<unsigned char> base64Decode(const std::string& text) {
    std::vector<unsigned char> out;
    if (text.empty()) return out;
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f')) clean += c;
    if (clean.empty() || clean.size() > static_cast<size_t>(INT_MAX)) return out;

    BIO* mem = BIO_new_mem_buf(clean.data(), static_cast<int>(clean.size()));
    BIO* b64 = BIO_new(BIO_f_base64());
    if (!mem || !b64) {
        BIO_free(mem);
        BIO_free(b64);
        return out;
    }
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO* chain = BIO_push(b64, mem);
    out.resize(clean.size());
    int total = 0;
    for (;;) {
        int n = BIO_read(chain, out.data() + total, static_cast<int>(out.size()) - total);
        if (n <= 0) break;
        total += n;
        if (static_cast<size_t>(total) >= out.size()) break;
    }
    BIO_free_all(chain);
    // A damaged input yields whatever OpenSSL decoded before the fault; callers only test for empty.
    out.resize(total > 0 ? static_cast<size_t>(total) : 0);
    return out;
}

std::vector<unsigned char> base64DecodeTable(const std::string& text) {
    static const unsigned char* table = [] {
        static unsigned char t[128];
        for (int i = 0; i < 128; ++i) t[i] = 255;
        for (int i = 0; i < 26; ++i) {
            t['A' + i] = static_cast<unsigned char>(i);
            t['a' + i] = static_cast<unsigned char>(26 + i);
        }
        for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<unsigned char>(52 + i);
        t[static_cast<unsigned char>('+')] = 62;
        t[static_cast<unsigned char>('/')] = 63;
        t[static_cast<unsigned char>('=')] = 64;
        return t;
    }();

    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3 + 3);
    unsigned vals[4];
    int n = 0;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\r' || c == '\n') continue;
        if (c >= 128 || table[c] == 255) return std::vector<unsigned char>();
        if (table[c] == 64) continue;
        vals[n++] = table[c];
        if (n == 4) {
            const unsigned v = (vals[0] << 18) | (vals[1] << 12) | (vals[2] << 6) | vals[3];
            out.push_back(static_cast<unsigned char>(v >> 16));
            out.push_back(static_cast<unsigned char>(v >> 8));
            out.push_back(static_cast<unsigned char>(v));
            n = 0;
        }
    }
    if (n == 3) {
        const unsigned v = (vals[0] << 18) | (vals[1] << 12) | (vals[2] << 6);
        out.push_back(static_cast<unsigned char>(v >> 16));
        out.push_back(static_cast<unsigned char>(v >> 8));
    } else if (n == 2) {
        const unsigned v = (vals[0] << 18) | (vals[1] << 12);
        out.push_back(static_cast<unsigned char>(v >> 16));
    } else if (n == 1) {
        out.push_back(static_cast<unsigned char>(vals[0] << 2));
    }
    return out;
}

} // namespace Tarvik
