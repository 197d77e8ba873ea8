#pragma once
// Owner of one parsed X.509 certificate with the text accessors the signing code needs.

#include <openssl/x509.h>

#include <string>
#include <vector>

namespace Tarvik {

class X509Holder {
public:
    X509Holder() = default;
    explicit X509Holder(X509* owned) : cert(owned) {}
    ~X509Holder() { reset(); }
    X509Holder(const X509Holder&) = delete;
    X509Holder& operator=(const X509Holder&) = delete;
    X509Holder(X509Holder&& other) noexcept : cert(other.release()) {}
    X509Holder& operator=(X509Holder&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    // Takes ownership of c (may be null); frees the one held before.
    void reset(X509* c = nullptr);
    X509* get() const { return cert; }
    X509* release() {
        X509* c = cert;
        cert = nullptr;
        return c;
    }
    bool empty() const { return cert == nullptr; }

    // PEM first; otherwise base64 (table decoder) of DER.
    bool loadText(const std::string& text);
    bool loadDer(const std::vector<unsigned char>& der);

    std::string subjectText() const;
    std::string issuerText() const;
    std::string serialHex() const;
    bool sha1Fingerprint(std::vector<unsigned char>& out) const;
    std::string commonName() const;
    std::string subjectSerialNumber() const;
    std::string subjectHash() const;
    std::string issuerHash() const;
    std::vector<unsigned char> derBytes() const;

private:
    X509* cert = nullptr;
};

// A private copy made by a DER round trip; null for null input or an encoding failure.
X509* dupCertificate(const X509* c);

// DER encoding of a certificate; empty when it cannot be encoded.
std::vector<unsigned char> certificateDer(const X509* c);

} // namespace Tarvik
