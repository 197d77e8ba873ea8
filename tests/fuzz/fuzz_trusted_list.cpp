// The trusted-list reader on arbitrary bytes, and the qualification of a fixed signer on
// whatever it extracts. In this build a list whose signature fails is read on as well.
// The seed names the fixed CA (its name and key below), so mutations reach the criteria
// and qualifiers.
#include "cms/Qualification.h"
#include "cms/TrustedList.h"

#include "cms/TestPki.h"

#include <openssl/pem.h>

#include <cstdint>
#include <vector>

namespace {
// A key for fuzzing only; the seed's CA certificate carries its public half.
const char kCaKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQga2iepp1DzyDLeyJI\n"
    "Hd5fo4EQeDQFpsrk6UJfJYb3W1OhRANCAAR6LTGi98pxeIwwyV11w9Q36qbVtvdQ\n"
    "24qqsgao24yL2EWE3mpkKhLLtusxomlm4MdTBbToxNgzy2dHotO7Kt6d\n"
    "-----END PRIVATE KEY-----\n";

struct Fixed {
    testpki::Key key;
    testpki::Cert ca, holder;
    Tarvik::Bytes caDer;
    Fixed() {
        BIO* bio = BIO_new_mem_buf(kCaKey, -1);
        key.reset(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
        BIO_free(bio);
        ca = testpki::makeCert({"Fuzz CA", -3600, 86400, true, {}, {{"subjectKeyIdentifier", "hash"}}}, key.get(), nullptr,
                               nullptr);
        holder = testpki::makeCert({"Fuzz Holder", -3600, 86400, false, {},
                                    {{"keyUsage", "critical,nonRepudiation"},
                                     {"certificatePolicies", "1.2.3.4"},
                                     {"extendedKeyUsage", "emailProtection"},
                                     {"1.3.6.1.5.5.7.1.3",
                                      "DER:30293008060604008E4601013008060604008E4601043013060604008E460106300906070400"
                                      "8E46010601"}}},
                                   key.get(), ca.get(), key.get());
        unsigned char* der = nullptr;
        int n = i2d_X509(ca.get(), &der);
        caDer.assign(der, der + (n > 0 ? n : 0));
        OPENSSL_free(der);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixed fixed;
    // A fixed "now" within the seed's list, so that runs repeat.
    const int64_t now = 1700000000;
    Tarvik::tl::ReadResult r = Tarvik::tl::read(data, size, {fixed.caDer}, now);
    if (!r.ok) return 0;
    for (const auto& p : r.list.pointers) p.fileName();
    std::vector<Tarvik::tl::List> lists{r.list};
    Tarvik::tl::qualify({fixed.holder.get(), fixed.ca.get()}, lists, now);
    Tarvik::tl::qualifyTimestamp(fixed.holder.get(), fixed.ca.get(), lists, now);
    return 0;
}
