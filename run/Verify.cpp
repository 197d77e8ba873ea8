#include "run/Verify.h"

#include "cms/Revocation.h"
#include "cms/SignerCheck.h"
#include "pdf/LongTerm.h"
#include "pdf/RawPdf.h"
#include "pdf/Revisions.h"
#include "pdf/SignatureFields.h"
#include "run/CommandLine.h"
#include "run/Folders.h"
#include "run/LongTerm.h"
#include "run/Reader.h"
#include "run/ReaderProtocol.h"
#include "run/SigningRun.h"
#include "support/Format.h"
#include "support/Messages.h"
#include "support/Paths.h"

#include <openssl/x509.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace Tarvik { namespace run {

namespace {

// Each signature costs a pass over its revision: more are refused, not checked for hours.
constexpr size_t kMaxSignatures = 500;
// A signature's report names this many additions after it, then counts the rest, so that the
// report grows linearly with the number of signatures.
constexpr size_t kMaxNamedAdditions = 8;
// The encoded report, which the reader writes into a memory file of the caller, stays below
// this (texts cut and lists shortened beyond it).
constexpr size_t kMaxReportBytes = size_t(4) << 20;
// An archive is due for renewal this long before its newest timestamp's certificate ends.
constexpr int64_t kRenewalDays = 180;

X509* derCertificate(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    return der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

bool certificateEnd(const std::vector<unsigned char>& der, int64_t& notAfter) {
    X509* c = derCertificate(der);
    if (!c) return false;
    struct tm tm {};
    const bool ok = ASN1_TIME_to_tm(X509_get0_notAfter(c), &tm) == 1;
    X509_free(c);
    if (ok) notAfter = static_cast<int64_t>(timegm(&tm));
    return ok;
}

std::string certificateName(X509* c) {
    char buf[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(c), NID_commonName, buf, sizeof buf);
    return buf[0] ? buf : "?";
}

// The status of each certificate of a chain (leaf first, root last) but the root, from
// what the document holds.
void statusesOf(const std::vector<Tarvik::Bytes>& chain, int64_t at, bool windowed, qseal::cms::RevocationChecker& embedded,
                std::vector<Tarvik::Bytes>& done, std::vector<SignatureReport::CertificateStatus>& out) {
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        if (out.size() >= 32) return;
        if (std::find(done.begin(), done.end(), chain[i]) != done.end()) continue;
        done.push_back(chain[i]);
        X509* cert = derCertificate(chain[i]);
        X509* issuer = derCertificate(chain[i + 1]);
        if (!cert || !issuer) {
            X509_free(cert);
            X509_free(issuer);
            continue;
        }
        SignatureReport::CertificateStatus c;
        c.name = certificateName(cert);
        const qseal::cms::Revocation r = embedded.check(cert, issuer, at, windowed);
        if (r.state == qseal::cms::RevocationState::unknown) {
            c.state = "unknown";
            c.why = r.why;
            c.certificate = chain[i];
            c.issuer = chain[i + 1];
        } else {
            c.state = r.state == qseal::cms::RevocationState::good ? "good" : "revoked";
            c.source = "embedded";
            c.revokedAt = r.revokedAt;
        }
        X509_free(cert);
        X509_free(issuer);
        out.push_back(std::move(c));
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "D:YYYY[MM[DD[HH[mm[SS]]]]]" with an optional offset, as in /M.
bool pdfDateToEpoch(const std::string& d, int64_t& out) {
    size_t i = d.compare(0, 2, "D:") == 0 ? 2 : 0;
    int v[6] = {0, 1, 1, 0, 0, 0};
    const size_t width[6] = {4, 2, 2, 2, 2, 2};
    for (int k = 0; k < 6; ++k) {
        if (i + width[k] > d.size() || !isDigit(d[i]) || !isDigit(d[i + 1])) {
            if (k == 0) return false;
            break;
        }
        int n = 0;
        for (size_t j = 0; j < width[k]; ++j) {
            if (!isDigit(d[i + j])) return false;
            n = n * 10 + (d[i + j] - '0');
        }
        v[k] = n;
        i += width[k];
    }
    struct tm tm {};
    tm.tm_year = v[0] - 1900;
    tm.tm_mon = v[1] - 1;
    tm.tm_mday = v[2];
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    tm.tm_sec = v[5];
    int64_t t = static_cast<int64_t>(timegm(&tm));
    if (i + 3 <= d.size() && (d[i] == '+' || d[i] == '-') && isDigit(d[i + 1]) && isDigit(d[i + 2])) {
        const int h = (d[i + 1] - '0') * 10 + (d[i + 2] - '0');
        int m = 0;
        if (i + 6 <= d.size() && d[i + 3] == '\'' && isDigit(d[i + 4]) && isDigit(d[i + 5]))
            m = (d[i + 4] - '0') * 10 + (d[i + 5] - '0');
        const int64_t offset = (h * 60 + m) * 60;
        t += d[i] == '+' ? -offset : offset;
    }
    out = t;
    return true;
}


} // namespace

std::string SignatureReport::afterSigning() const {
    if (signedEnd <= 0) return "unknown";  // no readable /ByteRange
    if (coversWholeFile) return "none";
    return modifications.empty() && onlyIncrementalUpdates ? "additions" : "modifications";
}

bool VerifyReport::ok(bool requireRevocation) const {
    if (!error.empty() || signatures.empty()) return false;
    for (const SignatureReport& s : signatures) {
        if (!s.valid() || s.afterSigning() == "modifications" || s.afterSigning() == "unknown") return false;
        if (requireRevocation && s.revocation == "unknown") return false;
    }
    // After the newest signature only allowed additions may follow (a DSS, a document timestamp).
    return true;
}

namespace {

VerifyReport verifyRaw(const std::string& path, qseal::rawPdf& raw, X509_STORE* trusted) {
    VerifyReport doc;
    doc.path = path;
    const int32_t status = raw.parseXref();
    if (status != 0) {
        doc.error = fmt(tr("als PDF nicht lesbar (Status %d)"), status);
        return doc;
    }
    if (raw.encrypted()) {
        doc.error = tr("verschl\xC3\xBCsselt, nicht gepr\xC3\xBC" "ft");
        return doc;
    }
    const int64_t size = raw.size();
    qseal::LongTermInventory inventory;
    const bool inventoryRead = qseal::longTermInventory(raw, inventory) == 0;
    qseal::cms::RevocationSettings offline;
    offline.fetch = false;
    qseal::cms::RevocationChecker embedded(offline);
    if (inventoryRead) embedded.addEmbedded(inventory.ocsps, inventory.crls);
    // What a document timestamp covers stays evidence: a later /DSS may add to it, never take
    // from it (an old "good" swapped in for the "revoked" one it held).
    if (inventoryRead) {
        std::vector<int64_t> stamped;
        for (const qseal::LongTermInventory::Sig& sig : inventory.signatures)
            if (sig.subFilter == "ETSI.RFC3161" && sig.signedEnd < size &&
                std::find(stamped.begin(), stamped.end(), sig.signedEnd) == stamped.end() && stamped.size() < 16)
                stamped.push_back(sig.signedEnd);
        for (int64_t end : stamped) {
            std::unique_ptr<qseal::rawPdf> part = qseal::rawPdf::borrow(
                "", reinterpret_cast<const unsigned char*>(raw.data()), static_cast<size_t>(end), raw.mappedData());
            qseal::LongTermInventory covered;
            if (part && part->parseXref() == 0 && qseal::longTermInventory(*part, covered) == 0)
                embedded.addEmbedded(covered.ocsps, covered.crls);
        }
    }
    const bool hasDss = inventoryRead && (!inventory.certs.empty() || !inventory.ocsps.empty() || !inventory.crls.empty());
    // Chains found per signature, for the revocation checks once every timestamp is known.
    struct Chains {
        std::vector<Tarvik::Bytes> signer, service;
        bool documentTimestamp = false;
        bool timestampValid = false;
        int64_t time = 0;
    };
    std::vector<std::pair<int64_t, Chains>> chains;  // by signedEnd
    const std::vector<qseal::FoundSignature> found = qseal::findSignatures(raw);
    qseal::FinalWidgets widgets;
    std::vector<std::vector<qseal::ChangesAfterSigning::Vouched>> vouched;  // by report
    if (found.size() > kMaxSignatures) {
        doc.error = fmt(tr("mehr als %zu Signaturen, nicht gepr\xC3\xBC" "ft"), static_cast<size_t>(kMaxSignatures));
        return doc;
    }
    // What each signature permits after it. A certification counts only as the document's
    // first signature, named by the catalog's /Perms /DocMDP (its validity is judged below).
    std::vector<int64_t> ends(found.size(), -1);
    std::vector<int> docMdps(found.size(), 0);
    std::vector<std::vector<qseal::FieldLock>> locks(found.size());
    size_t first = found.size();
    for (size_t i = 0; i < found.size(); ++i) {
        int64_t r[4];
        if (qseal::readByteRange(found[i].dict, size, r).empty()) ends[i] = r[2] + r[3];
        qseal::signaturePermissions(raw, found[i].dict, found[i].field, docMdps[i], locks[i]);
        if (ends[i] >= 0 && (first == found.size() || ends[i] < ends[first])) first = i;
    }
    const int64_t claim = qseal::certificationClaim(raw);
    size_t certifier = found.size();
    for (size_t i = 0; claim >= 0 && i < found.size(); ++i)
        if (found[i].dictNumber == claim) certifier = i;
    const bool falseClaim = claim != -1 && (certifier != first || certifier == found.size() || docMdps[certifier] == 0);
    for (const qseal::FoundSignature& f : found) {
        SignatureReport s;
        s.field = f.field;
        s.inForm = f.inForm;
        s.subFilter = qseal::dictName(f.dict, "SubFilter");
        int64_t when;
        if (pdfDateToEpoch(qseal::dictString(f.dict, "M"), when)) s.signingTime = qseal::cms::utcText(when);
        int64_t r[4] = {0, 0, 0, 0};
        const std::string rangeProblem = qseal::readByteRange(f.dict, size, r);
        if (!rangeProblem.empty()) {
            s.problems.push_back(rangeProblem);
            doc.signatures.push_back(s);
            chains.emplace_back(0, Chains());
            continue;
        }
        s.signedEnd = r[2] + r[3];
        s.bytesAfter = size - s.signedEnd;
        s.coversWholeFile = s.bytesAfter == 0;
        if (!s.coversWholeFile) {
            qseal::Permissions permits;
            if (!falseClaim && certifier < found.size()) permits.docMdp = docMdps[certifier];
            for (size_t k = 0; k < found.size(); ++k)
                if (ends[k] >= 0 && ends[k] <= s.signedEnd) permits.locks.insert(permits.locks.end(), locks[k].begin(), locks[k].end());
            const qseal::ChangesAfterSigning changes = qseal::changesAfterSigning(raw, s.signedEnd, &widgets, permits);
            s.onlyIncrementalUpdates = changes.onlyIncrementalUpdates;
            s.addedLater = changes.added;
            vouched.resize(doc.signatures.size() + 1);
            vouched.back() = changes.vouched;
            s.modifications = changes.modifications;
        }
        std::vector<unsigned char> der;
        const std::string gapProblem = qseal::contentsInGap(f, r, der);
        if (!gapProblem.empty()) s.problems.push_back(gapProblem);
        const unsigned char* data = reinterpret_cast<const unsigned char*>(raw.data());
        const qseal::cms::SignedParts parts = {{data + r[0], static_cast<size_t>(r[1])},
                                               {data + r[2], static_cast<size_t>(r[3])}};
        // A mapped document's pages go back behind the digest, whatever its size.
        const auto read = [&raw](const unsigned char* upTo) { raw.releaseBehind(reinterpret_cast<const char*>(upTo)); };
        qseal::cms::ContainerCheck c =
            s.subFilter == "ETSI.RFC3161"
                ? qseal::cms::checkDocumentTimestamp(der, parts, trusted, read)
                : qseal::cms::checkContainer(der, parts, trusted, s.subFilter == "ETSI.CAdES.detached", read);
        raw.releaseBehind(nullptr);
        if (!gapProblem.empty() && c.problems.size() == 1 && c.problems[0] == qseal::cms::noCmsSignature()) c.problems.clear();
        s.signerInfos = c.signerInfos;
        s.signer = c.signer;
        if (c.signingTime >= 0) s.signingTime = qseal::cms::utcText(c.signingTime);
        s.signatureValue = c.signatureValue;
        s.messageDigest = c.messageDigest;
        s.signingCertificate = c.signingCertificate;
        s.certificatePurpose = c.purpose;
        s.chain = c.chain;
        s.chainNames = c.chainNames;
        s.certificateValid = c.certificateValid;
        s.checkedAt = c.checkedAt ? qseal::cms::utcText(c.checkedAt) : std::string();
        s.hasTimestamp = c.hasTimestamp;
        s.timestampValid = c.timestampValid;
        if (c.timestampValid) s.timestampTime = qseal::cms::utcText(c.timestampTime);
        s.timestampAuthority = c.timestampAuthority;
        s.problems.insert(s.problems.end(), c.problems.begin(), c.problems.end());
        // What a container carries is evidence too (a revocation in it counts as anywhere).
        embedded.addEmbedded(c.ocsps, c.crls);
        s.dss = hasDss;
        Chains ch;
        ch.signer = c.chainCertificates;
        ch.service = s.subFilter == "ETSI.RFC3161" ? std::vector<Tarvik::Bytes>() : c.timestampCertificates;
        ch.documentTimestamp = s.subFilter == "ETSI.RFC3161";
        ch.timestampValid = c.timestampValid;
        ch.time = c.timestampValid ? c.timestampTime : 0;
        chains.emplace_back(s.signedEnd, std::move(ch));
        doc.signatures.push_back(s);
    }
    // A certification the document claims but its first signature does not make validly.
    if (claim != -1 && (falseClaim || !doc.signatures[certifier].problems.empty()))
        for (SignatureReport& s : doc.signatures)
            s.problems.push_back(tr("falsche Angabe: /Perms /DocMDP nennt keine g\xC3\xBCltige Zertifizierung durch die erste Signatur des Dokuments"));
    // A signature added later counts only when it is valid itself and covers its widget,
    // field and dictionary as they stand now.
    vouched.resize(doc.signatures.size());
    for (size_t i = 0; i < doc.signatures.size(); ++i) {
        SignatureReport& s = doc.signatures[i];
        for (const qseal::ChangesAfterSigning::Vouched& v : vouched[i]) {
            size_t j = 0;
            for (; j < found.size(); ++j)
                if (v.valueNumber >= 0 ? found[j].dictNumber == v.valueNumber
                                       : found[j].dictNumber < 0 && found[j].fieldNumber == v.holderNumber)
                    break;
            std::string why;
            if (j >= found.size() || j >= doc.signatures.size()) why = tr("nicht gepr\xC3\xBC" "ft");
            else if (!doc.signatures[j].problems.empty()) why = tr("nicht g\xC3\xBCltig");
            else if (doc.signatures[j].signedEnd <= s.signedEnd || v.definedUpTo >= doc.signatures[j].signedEnd)
                why = tr("nach dem Signieren ge\xC3\xA4ndert");
            if (why.empty()) continue;
            s.addedLater.erase(std::remove(s.addedLater.begin(), s.addedLater.end(), v.added), s.addedLater.end());
            s.modifications.push_back(fmt(tr("%s hinzugef\xC3\xBCgt, aber %s"), v.added.c_str(), why.c_str()));
        }
        if (s.addedLater.size() > kMaxNamedAdditions) {
            const size_t more = s.addedLater.size() - kMaxNamedAdditions;
            s.addedLater.resize(kMaxNamedAdditions);
            s.addedLater.push_back(std::to_string(more) + " more");
        }
    }
    std::vector<size_t> order(doc.signatures.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return doc.signatures[a].signedEnd < doc.signatures[b].signedEnd;
    });
    std::vector<SignatureReport> sorted;
    std::vector<Chains> sortedChains;
    for (size_t i : order) {
        sorted.push_back(std::move(doc.signatures[i]));
        sortedChains.push_back(std::move(chains[i].second));
    }
    doc.signatures = std::move(sorted);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (size_t i = 0; i < doc.signatures.size(); ++i) {
        SignatureReport& s = doc.signatures[i];
        const Chains& ch = sortedChains[i];
        // The earliest timestamp that covers the signature proves when it existed.
        s.provenAt = ch.timestampValid ? ch.time : 0;
        for (size_t k = i + 1; k < doc.signatures.size(); ++k)
            if (sortedChains[k].documentTimestamp && sortedChains[k].timestampValid &&
                doc.signatures[k].signedEnd > s.signedEnd) {
                s.laterTimestamp = true;
                if (s.provenAt == 0 || sortedChains[k].time < s.provenAt) s.provenAt = sortedChains[k].time;
            }
        if (s.provenAt == 0) s.provenAt = now;
        std::vector<Tarvik::Bytes> done;
        for (const std::vector<Tarvik::Bytes>* chain : {&ch.signer, &ch.service})
            statusesOf(*chain, s.provenAt, ch.documentTimestamp, embedded, done, s.statuses);
        SettleRevocation(s);
    }
    // An archive's newest document timestamp must be renewed before its certificate runs out.
    for (size_t i = doc.signatures.size(); i-- > 0;) {
        if (!sortedChains[i].documentTimestamp || !sortedChains[i].timestampValid || sortedChains[i].signer.empty()) continue;
        int64_t notAfter = 0;
        if (certificateEnd(sortedChains[i].signer.front(), notAfter) && notAfter - now < kRenewalDays * 86400) {
            doc.renewalDue = true;
            doc.renewalNote = fmt(tr("das Zertifikat des neuesten Dokumentzeitstempels l\xC3\xA4uft am %s ab: erneuern Sie "
                                     "das Archiv (quillmark-cli extend)"), qseal::cms::utcText(notAfter).c_str());
        }
        break;
    }
    return doc;
}

} // namespace

VerifyReport VerifyMapped(const std::string& path, const unsigned char* bytes, size_t n, X509_STORE* trusted) {
    if (n > static_cast<size_t>(INT32_MAX)) {
        VerifyReport doc;
        doc.path = path;
        doc.error = tr("zu gro\xC3\x9F");
        return doc;
    }
    std::unique_ptr<qseal::rawPdf> raw = qseal::rawPdf::borrow(path, bytes, n, true);
    return verifyRaw(path, *raw, trusted);
}

namespace {

bool containsName(const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

} // namespace

void SettleRevocation(SignatureReport& s) {
    s.revocation.clear();
    s.revocationSource.clear();
    s.revokedAt.clear();
    s.revocationNotes.clear();
    s.missing.clear();
    bool anyEmbedded = false, anyFetched = false, allEmbedded = true;
    for (const SignatureReport::CertificateStatus& c : s.statuses) {
        if (c.source == "embedded") anyEmbedded = true;
        if (c.source == "fetched") anyFetched = true;
        if (c.source != "embedded" || c.state == "unknown") allEmbedded = false;
        if (c.state == "revoked" && c.revokedAt > s.provenAt) {
            s.revocationNotes.push_back(fmt(tr("Zertifikat \xE2\x80\x9E%s\xE2\x80\x9C gesperrt am %s, nach der durch einen Zeitstempel belegten Zeit (%s)"),
                                            c.name.c_str(), qseal::cms::utcText(c.revokedAt).c_str(),
                                            qseal::cms::utcText(s.provenAt).c_str()));
        } else if (c.state == "revoked") {
            if (s.revocation != "revoked")
                s.revokedAt = qseal::cms::utcText(c.revokedAt);
            s.revocation = "revoked";
            s.revocationNotes.push_back(fmt(tr("Zertifikat \xE2\x80\x9E%s\xE2\x80\x9C gesperrt am %s"), c.name.c_str(),
                                            qseal::cms::utcText(c.revokedAt).c_str()));
        } else if (c.state == "unknown") {
            if (s.revocation != "revoked") s.revocation = "unknown";
            s.revocationNotes.push_back(fmt(tr("Sperrstatus von \xE2\x80\x9E%s\xE2\x80\x9C unbekannt: %s"), c.name.c_str(), c.why.c_str()));
        }
        const std::string data = fmt(tr("Sperrauskunft f\xC3\xBCr \xE2\x80\x9E%s\xE2\x80\x9C"), c.name.c_str());
        if (c.source != "embedded" && !containsName(s.missing, data)) s.missing.push_back(data);
    }
    if (s.revocation.empty() && !s.statuses.empty()) s.revocation = "good";
    if (anyEmbedded && anyFetched) s.revocationSource = "embedded, fetched";
    else if (anyEmbedded) s.revocationSource = "embedded";
    else if (anyFetched) s.revocationSource = "fetched";
    s.offline = allEmbedded;
    if (s.subFilter == "ETSI.RFC3161") {
        s.level.clear();
        return;
    }
    const bool timed = s.timestampValid || s.laterTimestamp;
    s.level = !timed ? "B-B" : !(s.dss && s.offline) ? "B-T" : s.laterTimestamp ? "B-LTA" : "B-LT";
    if (timed && !s.dss) s.missing.insert(s.missing.begin(), tr("ein /DSS mit den Validierungsdaten"));
    if (s.level == "B-LT" && !s.missing.empty()) s.level = "B-T";
}

void FetchMissingRevocation(VerifyReport& report, qseal::cms::RevocationChecker& checker) {
    for (SignatureReport& s : report.signatures) {
        bool asked = false;
        for (SignatureReport::CertificateStatus& c : s.statuses) {
            if (c.state != "unknown" || c.certificate.empty() || c.issuer.empty()) continue;
            X509* cert = derCertificate(c.certificate);
            X509* issuer = derCertificate(c.issuer);
            if (cert && issuer) {
                const qseal::cms::Revocation r = checker.check(cert, issuer, s.provenAt, s.subFilter == "ETSI.RFC3161");
                if (r.state != qseal::cms::RevocationState::unknown) {
                    c.state = r.state == qseal::cms::RevocationState::good ? "good" : "revoked";
                    c.source = "fetched";
                    c.revokedAt = r.revokedAt;
                    c.why.clear();
                } else {
                    c.why = r.why;
                }
                asked = true;
            }
            X509_free(cert);
            X509_free(issuer);
        }
        if (asked) SettleRevocation(s);
    }
}

namespace {

// ---- output ------------------------------------------------------------------

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
        else if (c < 0x20) { char u[8]; std::snprintf(u, sizeof u, "\\u%04x", c); out += u; }
        else if (c < 0x80) out += static_cast<char>(c);
        else {
            // Well-formed UTF-8 passes; anything else becomes U+FFFD.
            size_t n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            bool good = n > 0 && i + n <= s.size();
            for (size_t k = 1; good && k < n; ++k) good = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
            if (good) { out.append(s, i, n); i += n - 1; }
            else out += "\xEF\xBF\xBD";
        }
    }
    return out + "\"";
}

const char* jsonBool(bool b) { return b ? "true" : "false"; }

std::string jsonList(const std::vector<std::string>& items) {
    std::string o = "[";
    for (size_t k = 0; k < items.size(); ++k) o += (k ? "," : "") + jsonString(items[k]);
    return o + "]";
}

std::string joined(const std::vector<std::string>& items) {
    std::string o;
    for (size_t k = 0; k < items.size(); ++k) o += (k ? ", " : "") + items[k];
    return o;
}

} // namespace

std::string ReportJson(const VerifyReport& d) {
    std::string o = "{\"file\":" + jsonString(d.path) + ",\"valid\":" + jsonBool(d.ok());
    if (!d.error.empty()) o += ",\"error\":" + jsonString(d.error);
    o += ",\"signatures\":[";
    for (size_t i = 0; i < d.signatures.size(); ++i) {
        const SignatureReport& s = d.signatures[i];
        if (i) o += ",";
        o += "{\"field\":" + jsonString(s.field) + ",\"inForm\":" + jsonBool(s.inForm) +
             ",\"subFilter\":" + jsonString(s.subFilter) +
             ",\"signer\":" + jsonString(s.signer) + ",\"signingTime\":" + jsonString(s.signingTime) +
             ",\"valid\":" + jsonBool(s.valid()) + ",\"coversWholeFile\":" + jsonBool(s.coversWholeFile) +
             ",\"bytesAfter\":" + std::to_string(s.bytesAfter) +
             ",\"onlyIncrementalUpdatesAfter\":" + jsonBool(s.onlyIncrementalUpdates) +
             ",\"afterSigning\":" + jsonString(s.afterSigning()) + ",\"addedLater\":" + jsonList(s.addedLater) +
             ",\"modifications\":" + jsonList(s.modifications) +
             ",\"signerInfos\":" + std::to_string(s.signerInfos) +
             ",\"signatureValue\":" + jsonBool(s.signatureValue) + ",\"messageDigest\":" + jsonBool(s.messageDigest) +
             ",\"signingCertificate\":" + jsonString(s.signingCertificate) +
             ",\"certificatePurpose\":" + jsonString(s.certificatePurpose) + ",\"chain\":" + jsonBool(s.chain) +
             ",\"chainNames\":" + jsonList(s.chainNames) +
             ",\"certificateValid\":" + jsonBool(s.certificateValid) +
             ",\"checkedAt\":" + jsonString(s.checkedAt) + ",\"timestamp\":";
        if (s.hasTimestamp)
            o += "{\"valid\":" + std::string(jsonBool(s.timestampValid)) + ",\"time\":" + jsonString(s.timestampTime) +
                 ",\"authority\":" + jsonString(s.timestampAuthority) + "}";
        else
            o += "null";
        o += ",\"problems\":" + jsonList(s.problems) + ",\"level\":" + jsonString(s.level) +
             ",\"revocation\":" + jsonString(s.revocation) + ",\"revocationSource\":" + jsonString(s.revocationSource) +
             ",\"revokedAt\":" + jsonString(s.revokedAt) + ",\"revocationNotes\":" + jsonList(s.revocationNotes) +
             ",\"offline\":" + jsonBool(s.offline) + ",\"missing\":" + jsonList(s.missing) + "}";
    }
    o += "]";
    if (d.renewalDue) o += ",\"renewalDue\":" + jsonString(d.renewalNote);
    return o + "}";
}

namespace {

// Short: a report too large for one answer is sent again with texts cut and lists shortened.
struct Shortening {
    bool on = false;
    std::string text(const std::string& s) const { return on && s.size() > 96 ? s.substr(0, 93) + "..." : s; }
};

void putList(reader::Out& o, const std::vector<std::string>& v, const Shortening& cut = {}) {
    const size_t n = cut.on ? std::min<size_t>(v.size(), 2) : v.size();
    const bool more = n < v.size();
    o.u32(static_cast<uint32_t>(n + (more ? 1 : 0)));
    for (size_t i = 0; i < n; ++i) o.str(cut.text(v[i]));
    if (more) o.str(std::to_string(v.size() - n) + " more");
}

bool getList(reader::In& in, std::vector<std::string>& v) {
    uint32_t n = 0;
    if (!in.u32(n) || n > 100000) return false;
    v.resize(n);
    for (std::string& x : v)
        if (!in.str(x)) return false;
    return true;
}

bool getBool(reader::In& in, bool& b) {
    uint32_t v = 0;
    if (!in.u32(v) || v > 1) return false;
    b = v != 0;
    return true;
}

} // namespace

namespace {

constexpr uint32_t kNoCertificate = 0xFFFFFFFF;
constexpr size_t kMaxCertificates = 64;

std::string encodeReport(const VerifyReport& d, const Shortening& cut) {
    reader::Out o;
    // Certificates to fetch for go once each, however many signatures share them (up to a
    // quarter of the answer), and the statuses name them by index.
    std::vector<std::vector<unsigned char>> certs;
    size_t certBytes = 0;
    auto index = [&](const std::vector<unsigned char>& der) -> uint32_t {
        if (der.empty()) return kNoCertificate;
        for (size_t i = 0; i < certs.size(); ++i)
            if (certs[i] == der) return static_cast<uint32_t>(i);
        if (certs.size() >= kMaxCertificates || certBytes + der.size() > kMaxReportBytes / 4) return kNoCertificate;
        certs.push_back(der);
        certBytes += der.size();
        return static_cast<uint32_t>(certs.size() - 1);
    };
    auto written = [&](const SignatureReport& s) { return cut.on ? std::min<size_t>(s.statuses.size(), 4) : s.statuses.size(); };
    for (const SignatureReport& s : d.signatures)
        for (size_t k = 0; k < written(s); ++k) {
            index(s.statuses[k].certificate);
            index(s.statuses[k].issuer);
        }
    o.u32(static_cast<uint32_t>(certs.size()));
    for (const auto& c : certs) o.str(std::string(c.begin(), c.end()));
    o.str(cut.text(d.error)).u32(static_cast<uint32_t>(d.signatures.size()));
    for (const SignatureReport& s : d.signatures) {
        o.str(cut.text(s.field)).u32(s.inForm).str(cut.text(s.subFilter)).str(cut.text(s.signer)).str(s.signingTime)
            .i64(s.signedEnd).i64(s.bytesAfter).u32(s.coversWholeFile).u32(s.onlyIncrementalUpdates);
        putList(o, s.addedLater, cut);
        putList(o, s.modifications, cut);
        o.u32(static_cast<uint32_t>(s.signerInfos)).u32(s.signatureValue).u32(s.messageDigest).str(s.signingCertificate)
            .str(cut.text(s.certificatePurpose)).u32(s.chain);
        putList(o, s.chainNames, cut);
        o.u32(s.certificateValid).str(s.checkedAt).u32(s.hasTimestamp).u32(s.timestampValid).str(s.timestampTime)
            .str(cut.text(s.timestampAuthority));
        putList(o, s.problems, cut);
        o.str(s.revocation).str(s.revocationSource).str(s.revokedAt);
        putList(o, s.revocationNotes, cut);
        o.str(s.level).u32(s.offline);
        putList(o, s.missing, cut);
        const size_t statuses = written(s);
        o.i64(s.provenAt).u32(s.laterTimestamp).u32(s.dss).u32(static_cast<uint32_t>(statuses));
        for (size_t k = 0; k < statuses; ++k) {
            const SignatureReport::CertificateStatus& c = s.statuses[k];
            o.str(cut.text(c.name)).str(c.state).str(c.source).i64(c.revokedAt).str(cut.text(c.why))
                .u32(index(c.certificate)).u32(index(c.issuer));
        }
    }
    o.u32(d.renewalDue).str(cut.text(d.renewalNote));
    return o.bytes;
}

} // namespace

std::string EncodeReport(const VerifyReport& d) {
    std::string out = encodeReport(d, Shortening{});
    if (out.size() > kMaxReportBytes) out = encodeReport(d, Shortening{true});
    return out;
}

bool DecodeReport(const std::string& bytes, VerifyReport& d) {
    reader::In in(bytes);
    uint32_t n = 0, certCount = 0;
    // Only what EncodeReport writes: within the bound, each certificate once, named in order.
    if (bytes.size() > kMaxReportBytes || !in.u32(certCount) || certCount > kMaxCertificates) return false;
    std::vector<std::string> certs(certCount);
    size_t certBytes = 0;
    for (std::string& c : certs) {
        if (!in.str(c) || c.empty() || std::count(certs.data(), &c, c) > 0) return false;
        certBytes += c.size();
    }
    if (certBytes > kMaxReportBytes / 4) return false;
    uint32_t named = 0;  // certificates named so far; the next new one must be this
    auto name = [&](uint32_t i) {
        if (i == kNoCertificate || i < named) return true;
        return i == named++;
    };
    if (!in.str(d.error) || !in.u32(n) || n > kMaxSignatures) return false;
    d.signatures.assign(n, SignatureReport());
    for (SignatureReport& s : d.signatures) {
        uint32_t infos = 0;
        if (!in.str(s.field) || !getBool(in, s.inForm) || !in.str(s.subFilter) || !in.str(s.signer) ||
            !in.str(s.signingTime) || !in.i64(s.signedEnd) || !in.i64(s.bytesAfter) || !getBool(in, s.coversWholeFile) ||
            !getBool(in, s.onlyIncrementalUpdates) || !getList(in, s.addedLater) || !getList(in, s.modifications) ||
            !in.u32(infos) || !getBool(in, s.signatureValue) || !getBool(in, s.messageDigest) ||
            !in.str(s.signingCertificate) || !in.str(s.certificatePurpose) || !getBool(in, s.chain) ||
            !getList(in, s.chainNames) || !getBool(in, s.certificateValid) || !in.str(s.checkedAt) ||
            !getBool(in, s.hasTimestamp) || !getBool(in, s.timestampValid) || !in.str(s.timestampTime) ||
            !in.str(s.timestampAuthority) || !getList(in, s.problems))
            return false;
        s.signerInfos = static_cast<int>(infos);
        uint32_t count = 0;
        if (!in.str(s.revocation) || !in.str(s.revocationSource) || !in.str(s.revokedAt) ||
            !getList(in, s.revocationNotes) || !in.str(s.level) || !getBool(in, s.offline) || !getList(in, s.missing))
            return false;
        if (!in.i64(s.provenAt) || !getBool(in, s.laterTimestamp) || !getBool(in, s.dss) || !in.u32(count) ||
            count > 64)
            return false;
        s.statuses.assign(count, {});
        for (SignatureReport::CertificateStatus& c : s.statuses) {
            uint32_t cert = 0, issuer = 0;
            if (!in.str(c.name) || !in.str(c.state) || !in.str(c.source) || !in.i64(c.revokedAt) || !in.str(c.why) ||
                !in.u32(cert) || !in.u32(issuer) || (cert != kNoCertificate && cert >= certCount) ||
                (issuer != kNoCertificate && issuer >= certCount) || !name(cert) || !name(issuer) ||
                (c.state != "good" && c.state != "revoked" && c.state != "unknown"))
                return false;
            if (cert != kNoCertificate) c.certificate.assign(certs[cert].begin(), certs[cert].end());
            if (issuer != kNoCertificate) c.issuer.assign(certs[issuer].begin(), certs[issuer].end());
        }
    }
    return named == certCount && getBool(in, d.renewalDue) && in.str(d.renewalNote) && in.done();
}

VerifyReport VerifyConfined(DocumentReader& reader, const std::string& path, const std::string& trustedPem,
                            const std::function<bool()>& stop) {
    VerifyReport doc;
    doc.path = path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        doc.error = tr("nicht lesbar");
        return doc;
    }
    const int out = memoryFile(std::string());
    if (out < 0) {
        ::close(fd);
        doc.error = tr("nicht gepr\xC3\xBC" "ft: keine Speicherdatei f\xC3\xBCr den Bericht");
        return doc;
    }
    reader::Request request;
    request.op = reader::kVerify;
    request.pem = trustedPem;
    reader::Answer answer;
    std::string why, report;
    const DocumentReader::Outcome outcome = reader.ask(request, {fd, out}, answer, stop, why);
    ::close(fd);
    const bool read = outcome == DocumentReader::Answered && answer.status == 0 &&
                      readMemoryFile(out, report, kMaxReportBytes);
    ::close(out);
    if (outcome == DocumentReader::Stopped) {
        doc.error = tr("nicht gepr\xC3\xBC" "ft: abgebrochen");
    } else if (outcome == DocumentReader::Failed) {
        doc.error = fmt(tr("nicht gepr\xC3\xBC" "ft: %s"), why.c_str());
    } else if (!read || !DecodeReport(report, doc)) {
        doc = VerifyReport();
        doc.error = answer.status == reader::kReadFailed ? tr("nicht lesbar")
                                                         : tr("nicht gepr\xC3\xBC" "ft: der Bericht des Leseprozesses ist besch\xC3\xA4" "digt");
    }
    doc.path = path;
    return doc;
}

// One line per signature: what it is, the verdict, then the details.
std::vector<std::string> ReportLines(const VerifyReport& d) {
    std::vector<std::string> lines;
    // The reader has no locale: its fixed texts come in the sources' words and are translated here.
    if (!d.error.empty()) return {d.path + ": " + tr(d.error.c_str())};
    if (d.signatures.empty()) return {fmt(tr("%s: keine Signatur"), d.path.c_str())};
    for (size_t i = 0; i < d.signatures.size(); ++i) {
        const SignatureReport& s = d.signatures[i];
        std::string line = fmt(tr("%s: Signatur %zu/%zu \xE2\x80\x9E%s\xE2\x80\x9C %s von \xE2\x80\x9E%s\xE2\x80\x9C am %s: "),
                               d.path.c_str(), i + 1, d.signatures.size(), s.field.c_str(),
                               s.subFilter.empty() ? "-" : s.subFilter.c_str(), s.signer.c_str(),
                               s.signingTime.empty() ? "?" : s.signingTime.c_str());
        // An intact signature over a revision that was changed afterwards says so in its verdict.
        const bool changed = s.valid() && s.afterSigning() != "none" && s.afterSigning() != "additions";
        line += !s.valid() ? tr("UNG\xC3\x9CLTIG") : changed ? tr("NACH DEM SIGNIEREN GE\xC3\x84NDERT") : tr("G\xC3\x9CLTIG");
        std::vector<std::string> details = s.problems;
        if (!s.inForm) details.push_back(tr("nicht im Formular"));
        const std::string after = s.afterSigning();
        const std::string follow = fmt(tr("%lld Bytes folgen, "), static_cast<long long>(s.bytesAfter));
        if (after == "none")
            details.push_back(tr("deckt die ganze Datei ab"));
        else if (after == "additions" && s.addedLater.empty())
            details.push_back(fmt(tr("nach dem Signieren ohne \xC3\x84nderung fortgeschrieben: %snur inkrementelle "
                                     "Aktualisierungen"),
                                  follow.c_str()));
        else if (after == "additions")
            details.push_back(fmt(tr("sp\xC3\xA4ter hinzugef\xC3\xBCgte Signaturen: %snur inkrementelle Aktualisierungen mit %s"),
                                  follow.c_str(), joined(s.addedLater).c_str()));
        else if (s.signedEnd > 0)
            details.push_back(s.onlyIncrementalUpdates
                                  ? fmt(tr("nach dem Signieren ge\xC3\xA4ndert: %snur inkrementelle Aktualisierungen; "
                                           "ge\xC3\xA4ndert: %s"),
                                        follow.c_str(), joined(s.modifications).c_str())
                                  : fmt(tr("nach dem Signieren ge\xC3\xA4ndert: %snicht nur inkrementelle Aktualisierungen"),
                                        follow.c_str()));
        if (s.valid() && s.subFilter != "ETSI.RFC3161") {
            details.push_back(fmt(trn("Kette aus %zu Zertifikat bis \xE2\x80\x9E%s\xE2\x80\x9C",
                                      "Kette aus %zu Zertifikaten bis \xE2\x80\x9E%s\xE2\x80\x9C", s.chainNames.size()),
                                  s.chainNames.size(), s.chainNames.empty() ? "" : s.chainNames.back().c_str()));
            details.push_back(fmt(tr("Zertifikat g\xC3\xBCltig am %s"), s.checkedAt.c_str()));
        }
        if (s.timestampValid)
            details.push_back(fmt(tr("Zeitstempel %s von \xE2\x80\x9E%s\xE2\x80\x9C"), s.timestampTime.c_str(),
                                  s.timestampAuthority.c_str()));
        else if (!s.hasTimestamp)
            details.push_back(tr("kein Zeitstempel"));
        if (!s.level.empty()) details.push_back(fmt(tr("Stufe %s"), s.level.c_str()));
        if (s.revocation == "good") {
            std::string source;
            for (const std::string& part : {std::string("embedded"), std::string("fetched")})
                if (s.revocationSource.find(part) != std::string::npos)
                    source += (source.empty() ? "" : ", ") + std::string(part == "embedded" ? tr("eingebettet") : tr("abgerufen"));
            details.push_back(fmt(tr("Sperrstatus: nicht gesperrt (%s)"), source.c_str()));
        } else if (s.revocation == "revoked") {
            details.push_back(fmt(tr("Sperrstatus: GESPERRT am %s"), s.revokedAt.c_str()));
        } else if (s.revocation == "unknown") {
            details.push_back(tr("Sperrstatus: unbekannt"));
        }
        details.insert(details.end(), s.revocationNotes.begin(), s.revocationNotes.end());
        if (!s.revocation.empty())
            details.push_back(s.offline ? tr("ohne Netz pr\xC3\xBC" "fbar: ja") : tr("ohne Netz pr\xC3\xBC" "fbar: nein"));
        if (!s.missing.empty() && !s.level.empty() && s.level != "B-B")
            details.push_back(fmt(tr("fehlt f\xC3\xBCr B-LT: %s"), joined(s.missing).c_str()));
        for (size_t k = 0; k < details.size(); ++k) line += (k ? "; " : " (") + details[k];
        lines.push_back(line + ")");
    }
    if (d.renewalDue) lines.push_back(fmt(tr("%s: Erneuerung f\xC3\xA4llig: %s"), d.path.c_str(), d.renewalNote.c_str()));
    return lines;
}

int VerifyCommand(int argc, char** argv, const std::function<std::string()>& defaultCaFile, const char* usage) {
    auto usageError = [](const std::string& text) { return UsageError("verify", text); };
    bool json = false, offline = false, requireRevocation = false;
    std::vector<std::string> caFiles, inputs;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--offline") {
            offline = true;
        } else if (a == "--require-revocation") {
            requireRevocation = true;
        } else if (a == "--ca") {
            if (i + 1 >= argc) return usageError(fmt(tr("%s braucht einen Wert"), "--ca"));
            caFiles.push_back(argv[++i]);
        } else if (a == "--") {
            for (++i; i < argc; ++i) inputs.push_back(argv[i]);
        } else if (!a.empty() && a[0] == '-') {
            return usageError(fmt(tr("unbekannte Option %s"), a.c_str()));
        } else {
            inputs.push_back(a);
        }
    }
    if (inputs.empty()) return usageError(tr("keine Dokumente angegeben"));
    for (const std::string& f : caFiles)
        if (!fileExists(f)) return usageError(fmt(tr("CA-Datei nicht gefunden: %s"), f.c_str()));

    std::string why;
    const bool ownCas = !caFiles.empty();
    if (!ownCas) caFiles.push_back(defaultCaFile());
    X509_STORE* store = qseal::cms::loadCaStore(caFiles, why);
    if (!store && ownCas) return usageError(why);
    // The reader gets the CAs as text: it opens no file.
    std::string pem;
    if (!store) {
        std::fprintf(stderr, tr("quillmark-cli: %s; keiner CA wird vertraut\n"), why.c_str());
    } else {
        for (const std::string& f : caFiles) {
            std::vector<unsigned char> text;
            if (readFile(f, text)) pem.append(text.begin(), text.end()).append("\n");
        }
    }
    X509_STORE_free(store);
    ReaderLimits limits;
    limits.program = DocumentReader::defaultProgram();
    DocumentReader reader(limits);

    // A file that is missing or no PDF is reported as such with the others.
    std::vector<std::string> files;
    bool allOk = true;
    for (std::string in : inputs) {
        while (in.size() > 1 && in.back() == '/') in.pop_back();
        if (!isDirectory(in)) {
            files.push_back(in);
            continue;
        }
        const std::vector<std::string> found = PdfsInFolder(in);
        if (found.empty()) {
            std::fprintf(stderr, tr("quillmark-cli: %s: keine PDF-Dokumente in diesem Ordner\n"), in.c_str());
            allOk = false;
        }
        files.insert(files.end(), found.begin(), found.end());
    }
    if (json) std::fputs("[", stdout);
    // Revocation data the documents lack is asked for here, outside the reader, once per
    // certificate for all documents.
    qseal::cms::RevocationChecker checker;
    for (size_t i = 0; i < files.size(); ++i) {
        VerifyReport d = VerifyConfined(reader, files[i], pem);
        if (!offline) FetchMissingRevocation(d, checker);
        allOk = allOk && d.ok(requireRevocation);
        if (json) {
            std::printf("%s\n%s", i ? "," : "", ReportJson(d).c_str());
        } else {
            for (const std::string& line : ReportLines(d)) std::printf("%s\n", line.c_str());
        }
        std::fflush(stdout);
    }
    if (json) std::fputs("\n]\n", stdout);
    return allOk ? 0 : 1;
}

}} // namespace Tarvik::run
