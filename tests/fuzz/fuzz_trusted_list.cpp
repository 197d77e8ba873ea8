// The trusted-list reader on arbitrary bytes, and the qualification of a fixed signer on
// whatever it extracts. In this build a list whose signature fails is read on as well.
#include "cms/Qualification.h"
#include "cms/TrustedList.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <vector>

namespace {
struct Fixed {
    X509* ca = nullptr;
    X509* holder = nullptr;
    Tarvik::Bytes caDer;
    Fixed() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        for (X509** c : {&ca, &holder}) {
            *c = X509_new();
            X509_set_version(*c, 2);
            ASN1_INTEGER_set(X509_get_serialNumber(*c), c == &ca ? 1 : 2);
            X509_NAME* name = X509_NAME_new();
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(c == &ca ? "Fuzz CA" : "Fuzz Holder"), -1, -1, 0);
            X509_set_subject_name(*c, name);
            X509_NAME_free(name);
            X509_set_issuer_name(*c, X509_get_subject_name(ca));
            ASN1_TIME_set(X509_getm_notBefore(*c), 1600000000);
            ASN1_TIME_set(X509_getm_notAfter(*c), 1900000000);
            X509_set_pubkey(*c, key);
            X509_sign(*c, key, EVP_sha256());
        }
        EVP_PKEY_free(key);
        unsigned char* der = nullptr;
        int n = i2d_X509(ca, &der);
        caDer.assign(der, der + (n > 0 ? n : 0));
        OPENSSL_free(der);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixed fixed;
    // A fixed "now" so that runs repeat.
    Tarvik::tl::ReadResult r = Tarvik::tl::read(data, size, {fixed.caDer}, 1700000000);
    if (!r.ok) return 0;
    for (const auto& p : r.list.pointers) p.fileName();
    std::vector<Tarvik::tl::List> lists{r.list};
    Tarvik::tl::qualify({fixed.holder, fixed.ca}, lists, 1700000000);
    Tarvik::tl::qualifyTimestamp(fixed.holder, fixed.ca, lists, 1700000000);
    return 0;
}
