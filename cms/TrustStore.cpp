#include "cms/TrustStore.h"

#include "support/Paths.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>

namespace Tarvik {

namespace {

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isBegin(const std::string& l) {
    return l == "-----BEGIN TRUSTED CERTIFICATE-----" || l == "-----BEGIN CERTIFICATE-----";
}
bool isEnd(const std::string& l) { return l == "-----END TRUSTED CERTIFICATE-----" || l == "-----END CERTIFICATE-----"; }

constexpr size_t kMaxChain = 32;

std::string hashText(unsigned long h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08lx", h);
    return buf;
}

} // namespace

bool asn1TimeToEpoch(const ASN1_TIME* t, int64_t& seconds) {
    seconds = 0;
    if (!t) return false;
    int type = ASN1_STRING_type(t);
    if (type != V_ASN1_UTCTIME && type != V_ASN1_GENERALIZEDTIME) return false;
    if (type == V_ASN1_UTCTIME && ASN1_STRING_length(t) < 10) return false;
    // OpenSSL applies offsets and fractions and checks every field.
    std::tm tm{};
    if (ASN1_TIME_to_tm(t, &tm) != 1) return false;
    int64_t days = daysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
    seconds = days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return true;
}

int64_t asn1TimeToEpoch(const ASN1_TIME* t) {
    int64_t s = 0;
    return asn1TimeToEpoch(t, s) ? s : 0;
}

TrustStore& TrustStore::instance() {
    static TrustStore* store = new TrustStore();  // lives until the process ends
    return *store;
}

size_t TrustStore::size() const {
    size_t n = 0;
    for (const auto& e : certs) n += e.second.size();
    return n;
}

bool TrustStore::addCertificate(const X509* cert) {
    X509Holder copy(dupCertificate(cert));
    std::string key = copy.subjectHash();
    if (key.empty()) return false;
    // The same file loaded again (each run, each window) must not grow the store.
    auto& bucket = certs[key];
    for (const auto& held : bucket)
        if (X509_cmp(held.get(), copy.get()) == 0) return true;
    bucket.push_back(std::move(copy));
    return true;
}

const std::vector<X509Holder>* TrustStore::findCandidates(const std::string& key) const {
    auto it = certs.find(key);
    return it == certs.end() ? nullptr : &it->second;
}

bool TrustStore::loadFile(const std::string& path) {
    if (!fileExists(path)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line, block;
    bool inBlock = false;
    while (std::getline(in, line)) {
        std::string clean;
        clean.reserve(line.size());
        for (char c : line)
            if (c != '\r') clean += c;
        if (!inBlock) {
            if (isBegin(clean)) {
                inBlock = true;
                block.clear();
            }
            continue;
        }
        if (!isEnd(clean)) {
            block += clean;
            continue;
        }
        inBlock = false;
        X509Holder holder;
        if (!holder.loadText(block) || !addCertificate(holder.get())) return false;
    }
    // A file that ends inside a block is damaged.
    return !inBlock;
}

bool TrustStore::VerifyCert(const X509* s, const X509* i) { return VerifyCert(s, i, static_cast<int64_t>(std::time(nullptr))); }

bool TrustStore::VerifyCert(const X509* s, const X509* i, int64_t now) {
    X509Holder subject(dupCertificate(s));
    if (subject.empty() || !i) return false;
    X509* issuer = const_cast<X509*>(i);
    if (X509_check_issued(issuer, subject.get()) != X509_V_OK) return false;
    int64_t notBefore = 0, notAfter = 0;
    if (!asn1TimeToEpoch(X509_get0_notBefore(issuer), notBefore) || !asn1TimeToEpoch(X509_get0_notAfter(issuer), notAfter))
        return false;
    if (now < notBefore || now > notAfter) return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    return key && X509_verify(subject.get(), key) == 1;
}

bool TrustStore::buildChain(const X509* c, std::vector<const X509*>& out) const {
    return buildChain(c, out, static_cast<int64_t>(std::time(nullptr)));
}

bool TrustStore::buildChain(const X509* c, std::vector<const X509*>& out, int64_t now) const {
    std::set<const X509*> used;
    const X509* current = c;
    for (size_t depth = 0; current && depth < kMaxChain; ++depth) {
        const std::vector<X509Holder>* candidates = findCandidates(hashText(X509_issuer_name_hash(const_cast<X509*>(current))));
        if (!candidates) return false;
        const X509* next = nullptr;
        for (const auto& cand : *candidates) {
            // A certificate already in the chain would close a cycle.
            if (used.count(cand.get()) || cand.get() == c) continue;
            if (VerifyCert(current, cand.get(), now)) {
                next = cand.get();
                break;
            }
        }
        if (!next) return false;
        out.push_back(next);
        used.insert(next);
        X509* n = const_cast<X509*>(next);
        if (X509_issuer_name_hash(n) == X509_subject_name_hash(n)) return true;
        current = next;
    }
    return false;
}

} // namespace Tarvik
