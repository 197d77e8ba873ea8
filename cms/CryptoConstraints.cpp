#include "cms/CryptoConstraints.h"

#include "cms/SignerCheck.h"
#include "support/UtcTime.h"

#include <openssl/objects.h>

#include <cctype>
#include <ctime>

namespace Tarvik {
namespace constraints {
namespace {

struct Row {
    const char* algorithm;
    int bits;
    int year, month, day;
};

constexpr Row kRows[] = {
#define CONSTRAINT(a, b, y, m, d) {a, b, y, m, d},
#include "cms/CryptoConstraints.def"
#undef CONSTRAINT
};

int64_t dayStart(const Row& r) {
    if (r.year == 0) return 0;
    return Tarvik::utcSeconds(r.year, r.month, r.day);
}

std::string lower(const char* s) {
    std::string out = s ? s : "";
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

Answer check(const std::string& algorithm, int bits, int64_t at) {
    Answer a;
    a.what = bits > 0 ? algorithm + " " + std::to_string(bits) + " Bit" : algorithm;
    // The row with the largest key size the key reaches.
    const Row* best = nullptr;
    bool known = false;
    for (const Row& r : kRows) {
        if (algorithm != r.algorithm) continue;
        known = true;
        if (r.bits <= bits && (!best || r.bits > best->bits)) best = &r;
    }
    if (!known) {
        a.reason = a.what + " gilt nicht als geeignetes Verfahren";
        return a;
    }
    if (!best) {
        a.reason = a.what + ": Schlüssel zu kurz";
        return a;
    }
    a.until = dayStart(*best);
    a.counts = a.until == 0 || at < a.until;
    if (!a.counts) a.reason = a.what + " gilt seit " + qseal::cms::utcText(a.until).substr(0, 10) + " nicht mehr als sicher";
    return a;
}

Answer digest(int nid, int64_t at) {
    const char* sn = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
    return check(sn ? lower(sn) : "unbekannter Hashalgorithmus", 0, at);
}

Answer key(const EVP_PKEY* k, int64_t at) {
    if (!k) return check("kein Schlüssel", 0, at);
    int id = EVP_PKEY_get_base_id(k);
    std::string name;
    int bits = EVP_PKEY_get_bits(k);
    switch (id) {
    case EVP_PKEY_RSA: name = "rsa"; break;
    case EVP_PKEY_RSA_PSS: name = "rsa-pss"; break;
    case EVP_PKEY_DSA: name = "dsa"; break;
    case EVP_PKEY_EC: name = "ec"; break;
    case EVP_PKEY_ED25519: name = "ed25519"; bits = 0; break;
    case EVP_PKEY_ED448: name = "ed448"; bits = 0; break;
    default: {
        const char* sn = OBJ_nid2sn(id);
        name = sn ? lower(sn) : "unbekannter Schlüsseltyp";
    }
    }
    return check(name, bits < 0 ? 0 : bits, at);
}

Answer certificateSignature(const X509* cert, const X509* issuer, int64_t at) {
    int mdNid = NID_undef, pkNid = NID_undef;
    if (!cert || !X509_get_signature_info(const_cast<X509*>(cert), &mdNid, &pkNid, nullptr, nullptr))
        return check("unbekannte Signatur", 0, at);
    // EdDSA signs without a separate digest.
    if (mdNid != NID_undef) {
        Answer d = digest(mdNid, at);
        if (!d.counts) return d;
    }
    EVP_PKEY* k = issuer ? X509_get0_pubkey(issuer) : nullptr;
    return key(k, at);
}

} // namespace constraints
} // namespace Tarvik
