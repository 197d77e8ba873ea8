#include "cms/Signature.h"

#include "support/Base64.h"

namespace Tarvik {
namespace qseal {
namespace cms {

std::string Signature::toBase64() const { return base64Encode(bytes); }

std::string Signature::toHex() const {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

CadesSignature::CadesSignature(const std::string& base64) : Signature(base64Decode(base64)) {}

} // namespace cms
} // namespace qseal
} // namespace Tarvik
