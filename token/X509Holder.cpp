#include "token/X509Holder.h"

#include "support/Base64.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <cstdio>

namespace Tarvik {

namespace {

std::string nameText(const X509_NAME* name) {
    if (!name) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    std::string out;
    if (X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253) >= 0) {
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        if (n > 0 && data) out.assign(data, static_cast<size_t>(n));
    }
    BIO_free(bio);
    return out;
}

// The entry as UTF-8, whatever string type the certificate uses; at most 1023
// bytes, never cut inside a character.
std::string nameEntry(const X509_NAME* name, int nid) {
    if (!name) return {};
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at < 0) return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    unsigned char* utf8 = nullptr;
    const int n = data ? ASN1_STRING_to_UTF8(&utf8, data) : -1;
    if (n < 0 || !utf8) return {};
    std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    if (out.size() > 1023) {
        size_t cut = 1023;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

std::string hashText(unsigned long h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08lx", h);
    return buf;
}

} // namespace

void X509Holder::reset(X509* c) {
    if (cert && cert != c) X509_free(cert);
    cert = c;
}

bool X509Holder::loadDer(const std::vector<unsigned char>& der) {
    if (der.empty()) return false;
    const unsigned char* p = der.data();
    X509* c = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!c) return false;
    reset(c);
    return true;
}

bool X509Holder::loadText(const std::string& text) {
    if (text.empty()) return false;
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    X509* c = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (c) {
        reset(c);
        return true;
    }
    return loadDer(base64DecodeTable(text));
}

std::string X509Holder::subjectText() const { return cert ? nameText(X509_get_subject_name(cert)) : std::string(); }
std::string X509Holder::issuerText() const { return cert ? nameText(X509_get_issuer_name(cert)) : std::string(); }

std::string X509Holder::serialHex() const {
    if (!cert) return {};
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    if (!bn) return {};
    std::string out;
    if (char* hex = BN_bn2hex(bn)) {
        out = std::string("0x") + hex;
        OPENSSL_free(hex);
    }
    BN_free(bn);
    return out;
}

bool X509Holder::sha1Fingerprint(std::vector<unsigned char>& out) const {
    out.clear();
    if (!cert) return false;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(cert, EVP_sha1(), md, &n) != 1) return false;
    out.assign(md, md + n);
    return true;
}

std::string X509Holder::commonName() const { return cert ? nameEntry(X509_get_subject_name(cert), NID_commonName) : std::string(); }
std::string X509Holder::subjectSerialNumber() const {
    return cert ? nameEntry(X509_get_subject_name(cert), NID_serialNumber) : std::string();
}
std::string X509Holder::subjectHash() const { return cert ? hashText(X509_subject_name_hash(cert)) : std::string(); }
std::string X509Holder::issuerHash() const { return cert ? hashText(X509_issuer_name_hash(cert)) : std::string(); }
std::vector<unsigned char> X509Holder::derBytes() const { return certificateDer(cert); }

std::vector<unsigned char> certificateDer(const X509* c) {
    if (!c) return {};
    int n = i2d_X509(c, nullptr);
    if (n <= 0) return {};
    std::vector<unsigned char> der(static_cast<size_t>(n));
    unsigned char* p = der.data();
    if (i2d_X509(c, &p) != n) return {};
    return der;
}

X509* dupCertificate(const X509* c) {
    std::vector<unsigned char> der = certificateDer(c);
    if (der.empty()) return nullptr;
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

} // namespace Tarvik
