#pragma once
// The DER bytes of one CMS container; an empty signature stands for failure.

#include <string>
#include <vector>

namespace Tarvik {
namespace qseal {
namespace cms {

class Signature {
public:
    Signature() = default;
    explicit Signature(std::vector<unsigned char> der) : bytes(std::move(der)) {}
    virtual ~Signature() = default;
    Signature(const Signature&) = default;
    Signature& operator=(const Signature&) = default;

    virtual std::string toBase64() const;
    virtual std::vector<unsigned char> getBytes() const { return bytes; }
    // Two uppercase hexadecimal digits per byte.
    virtual std::string toHex() const;

    bool operator==(const Signature& other) const { return bytes == other.bytes; }
    bool operator!=(const Signature& other) const { return !(*this == other); }
    bool empty() const { return bytes.empty(); }

protected:
    std::vector<unsigned char> bytes;
};

class CadesSignature : public Signature {
public:
    explicit CadesSignature(const std::string& base64);
};

} // namespace cms
} // namespace qseal
} // namespace Tarvik
