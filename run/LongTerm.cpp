#include "run/LongTerm.h"

#include "cms/SignerCheck.h"
#include "support/Format.h"
#include "support/Log.h"
#include "support/Messages.h"
#include "token/X509Holder.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvik { namespace run {

namespace {

X509* parseCert(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

std::vector<unsigned char> certBytes(X509* c) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(c, &der);
    std::vector<unsigned char> out;
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    return out;
}

std::string nameOf(X509* c) {
    X509Holder h(X509_dup(c));
    const std::string cn = h.commonName();
    return cn.empty() ? "?" : cn;
}

} // namespace

// A file in memory holding bytes, read from its start; -1 when none can be made.
int memoryFile(const std::string& bytes) {
    const int fd = ::memfd_create("quillmark-data", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

bool readMemoryFile(int fd, std::string& out, size_t limit) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<size_t>(st.st_size) > limit) return false;
    out.assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}


bool ParseLevel(const std::string& text, SignatureLevel& level) {
    std::string t;
    for (char c : text) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t == "B-B") level = SignatureLevel::BB;
    else if (t == "B-T") level = SignatureLevel::BT;
    else if (t == "B-LT") level = SignatureLevel::BLT;
    else if (t == "B-LTA") level = SignatureLevel::BLTA;
    else return false;
    return true;
}

const char* LevelName(SignatureLevel level) {
    switch (level) {
    case SignatureLevel::BB: return "B-B";
    case SignatureLevel::BT: return "B-T";
    case SignatureLevel::BLT: return "B-LT";
    case SignatureLevel::BLTA: return "B-LTA";
    }
    return "B-B";
}

ValidationCollector::ValidationCollector(qseal::cms::RevocationChecker& checker, X509_STORE* trusted)
    : checker(checker), trusted(trusted) {}

void ValidationCollector::keep(std::vector<std::vector<unsigned char>>& list, const std::vector<unsigned char>& der,
                               const std::string& name) {
    if (der.empty() || std::find(list.begin(), list.end(), der) != list.end()) return;
    list.push_back(der);
    names.push_back(name);
}

ValidationCollector::Outcome ValidationCollector::addChain(const std::vector<unsigned char>& leafDer,
                                                           const std::vector<std::vector<unsigned char>>& candidates,
                                                           int64_t at, std::string& why) {
    X509* leaf = parseCert(leafDer);
    if (!leaf) {
        why = tr("Zertifikat nicht lesbar");
        return Unknown;
    }
    std::vector<X509*> pool;
    for (const auto& c : candidates)
        if (X509* x = parseCert(c)) pool.push_back(x);
    std::string chainWhy;
    auto chain = qseal::cms::chainOf(leaf, pool, trusted, chainWhy);
    for (X509* x : pool) X509_free(x);
    Outcome outcome = Known;
    if (chain.empty()) {
        why = fmt(tr("keine Kette zu einer vertrauensw\xC3\xBCrdigen CA f\xC3\xBCr \xE2\x80\x9E%s\xE2\x80\x9C: %s"), nameOf(leaf).c_str(), chainWhy.c_str());
        X509_free(leaf);
        return Unknown;
    }
    X509_free(leaf);
    for (size_t i = 0; i < chain.size(); ++i) keep(certs, certBytes(chain[i].get()), "certificate " + nameOf(chain[i].get()));
    outcome = statuses(chain, at, why);
    chains.push_back(std::move(chain));
    return outcome;
}

ValidationCollector::Outcome ValidationCollector::statuses(const std::vector<X509Holder>& chain, int64_t at,
                                                           std::string& why) {
    Outcome outcome = Known;
    for (size_t i = 0; i + 1 < chain.size(); ++i) {  // the root is trusted as it is
        X509* c = chain[i].get();
        const qseal::cms::Revocation r = checker.check(c, chain[i + 1].get(), at);
        const std::vector<unsigned char> der = certBytes(c);
        if (!r.ocsp.empty() || !r.crl.empty()) {
            auto it = std::find_if(answers.begin(), answers.end(), [&](const Answer& a) { return a.cert == der; });
            if (it == answers.end()) it = answers.insert(answers.end(), Answer{der, {}, {}, {}});
            it->ocsp = r.ocsp;
            it->crl = r.crl;
            it->name = !r.ocsp.empty() ? "OCSP response for " + nameOf(c) : "CRL of " + nameOf(chain[i + 1].get());
        }
        if (r.state == qseal::cms::RevocationState::revoked && outcome != Revoked) {
            why = fmt(tr("Zertifikat \xE2\x80\x9E%s\xE2\x80\x9C gesperrt am %s"), nameOf(c).c_str(), qseal::cms::utcText(r.revokedAt).c_str());
            outcome = Revoked;
        } else if (r.state == qseal::cms::RevocationState::unknown && outcome == Known) {
            why = fmt(tr("Sperrstatus von \xE2\x80\x9E%s\xE2\x80\x9C am %s unbekannt: %s"), nameOf(c).c_str(), qseal::cms::utcText(at).c_str(), r.why.c_str());
            outcome = Unknown;
        }
    }
    return outcome;
}

ValidationCollector::Outcome ValidationCollector::refresh(int64_t at, std::string& why) {
    Outcome outcome = Known;
    for (const std::vector<X509Holder>& chain : chains) {
        std::string one;
        const Outcome o = statuses(chain, at, one);
        if (o == Revoked || (o == Unknown && outcome == Known)) {
            outcome = o;
            why = one;
        }
    }
    return outcome;
}

std::vector<std::string> ValidationCollector::gathered() const {
    std::vector<std::string> out = names;
    for (const Answer& a : answers) out.push_back(a.name);
    return out;
}

qseal::DssMaterial ValidationCollector::material(const std::vector<std::string>& vriKeys) const {
    qseal::DssMaterial m;
    m.certs = certs;
    for (const Answer& a : answers) {
        if (!a.ocsp.empty() && std::find(m.ocsps.begin(), m.ocsps.end(), a.ocsp) == m.ocsps.end()) m.ocsps.push_back(a.ocsp);
        if (!a.crl.empty() && std::find(m.crls.begin(), m.crls.end(), a.crl) == m.crls.end()) m.crls.push_back(a.crl);
    }
    for (const std::string& key : vriKeys) {
        if (key.empty()) continue;
        qseal::DssMaterial::Vri v;
        v.key = key;
        for (size_t i = 0; i < certs.size(); ++i) v.certs.push_back(i);
        for (size_t i = 0; i < m.ocsps.size(); ++i) v.ocsps.push_back(i);
        for (size_t i = 0; i < m.crls.size(); ++i) v.crls.push_back(i);
        m.vri.push_back(std::move(v));
    }
    return m;
}

DocumentReader::Outcome AppendValidation(DocumentReader& reader, int in, int out, const qseal::DssMaterial& material,
                                         uint32_t gap, reader::Answer& answer, const std::function<bool()>& stop,
                                         std::string& why) {
    const int data = memoryFile(reader::encode(material));
    if (data < 0) {
        why = tr("keine Speicherdatei f\xC3\xBCr die Validierungsdaten");
        return DocumentReader::Failed;
    }
    reader::Request request;
    request.op = reader::kExtend;
    request.gap = gap;
    const DocumentReader::Outcome outcome = reader.ask(request, {in, out, data}, answer, stop, why);
    ::close(data);
    return outcome;
}

DocumentReader::Outcome ReadInventory(DocumentReader& reader, int in, qseal::LongTermInventory& inventory,
                                      reader::Answer& answer, const std::function<bool()>& stop, std::string& why) {
    const int data = memoryFile(std::string());
    if (data < 0) {
        why = tr("keine Speicherdatei f\xC3\xBCr die Antwort");
        return DocumentReader::Failed;
    }
    reader::Request request;
    request.op = reader::kInventory;
    DocumentReader::Outcome outcome = reader.ask(request, {in, data}, answer, stop, why);
    std::string bytes;
    if (outcome == DocumentReader::Answered && answer.status == 0 &&
        (!readMemoryFile(data, bytes, size_t(256) << 20) || !reader::decode(bytes, inventory))) {
        why = tr("die Bestandsaufnahme des Leseprozesses ist nicht lesbar");
        outcome = DocumentReader::Failed;
    }
    ::close(data);
    return outcome;
}

GapFill FillGap(int fd, int64_t contentsOffset, int64_t gapDigits, const std::string& hex) {
    if (gapDigits <= 0 || contentsOffset < 0 || hex.size() > static_cast<size_t>(gapDigits)) return GapFill::NotEmpty;
    std::string gap(static_cast<size_t>(gapDigits) + 2, '\0');
    const ssize_t got = ::pread(fd, gap.data(), gap.size(), static_cast<off_t>(contentsOffset));
    const bool empty = got == static_cast<ssize_t>(gap.size()) && gap.front() == '<' && gap.back() == '>' &&
                       gap.find_first_not_of('0', 1) == gap.size() - 1;
    if (!empty) return GapFill::NotEmpty;
    size_t done = 0;
    while (done < hex.size()) {
        const ssize_t n = ::pwrite(fd, hex.data() + done, hex.size() - done,
                                   static_cast<off_t>(contentsOffset + 1 + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return GapFill::WriteFailed;
        done += static_cast<size_t>(n);
    }
    return GapFill::Filled;
}

}} // namespace Tarvik::run
