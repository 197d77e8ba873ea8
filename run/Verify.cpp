#include "run/Verify.h"

#include "cms/OpenSslOwned.h"
#include "cms/Timestamp.h"
#include "pdf/RawPdf.h"
#include "pdf/Scan.h"
#include "run/SigningRun.h"
#include "support/Paths.h"
#include "token/X509Holder.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

namespace Tarvik { namespace run {

namespace {

namespace scan = qseal::scan;

// ---- PDF values ------------------------------------------------------------

struct Span {
    const char* b = nullptr;
    const char* e = nullptr;
    bool ok() const { return b != nullptr; }
    std::string str() const { return b ? std::string(b, static_cast<size_t>(e - b)) : std::string(); }
};

bool isDelimiter(char c) { return scan::isSpace(c) || std::strchr("()<>[]{}/%", c) != nullptr; }

void skipSpaceAndComments(const char*& p, const char* end) {
    for (;;) {
        scan::skipSpace(p, end);
        if (p >= end || *p != '%') return;
        while (p < end && *p != '\n' && *p != '\r') ++p;
    }
}

// The end of the value that starts at p (white space before it skipped), or null.
const char* skipValue(const char*& p, const char* end) {
    skipSpaceAndComments(p, end);
    if (p >= end) return nullptr;
    const char c = *p;
    if (c == '<' && end - p > 1 && p[1] == '<') {
        const char* d = scan::dictEnd(p, end);
        return d ? d + 2 : nullptr;
    }
    if (c == '<') {
        const void* q = std::memchr(p, '>', static_cast<size_t>(end - p));
        return q ? static_cast<const char*>(q) + 1 : nullptr;
    }
    if (c == '[') {
        const char* a = scan::arrayEnd(p, end);
        return a ? a + 1 : nullptr;
    }
    if (c == '(') {
        const char* q = scan::skipLiteral(p, end);
        return q > p ? q : nullptr;
    }
    if (c == ']' || c == '>' || c == ')' || c == '{' || c == '}') return nullptr;
    const char* q = p + 1;
    while (q < end && !isDelimiter(*q)) ++q;
    if (c == '/') return q;
    // "n g R" is one value.
    const char* r = q;
    int32_t gen;
    if (scan::isDigit(c) && scan::readInt(r, end, gen)) {
        skipSpaceAndComments(r, end);
        if (r < end && *r == 'R' && (r + 1 == end || isDelimiter(r[1]))) return r + 1;
    }
    return q;
}

// The value of a key at the top level of the dictionary that starts at the first "<<".
Span dictGet(const char* b, const char* e, const char* key) {
    const char* open = scan::find(b, e, "<<");
    const char* close = open ? scan::dictEnd(open, e) : nullptr;
    if (!close) return {};
    const size_t keyLen = std::strlen(key);
    const char* p = open + 2;
    for (int guard = 0; guard < 100000; ++guard) {
        skipSpaceAndComments(p, close);
        if (p >= close || *p != '/') return {};
        const char* name = p++;
        while (p < close && !isDelimiter(*p)) ++p;
        const bool match = static_cast<size_t>(p - name) == keyLen && std::memcmp(name, key, keyLen) == 0;
        const char* v = p;
        const char* ve = skipValue(v, close);
        if (!ve) return {};
        if (match) return {v, ve};
        p = ve;
    }
    return {};
}
Span dictGet(const std::string& text, const char* key) { return dictGet(text.data(), text.data() + text.size(), key); }

bool refOf(const Span& v, int32_t& number) {
    if (!v.ok()) return false;
    const char* p = v.b;
    int32_t gen;
    if (!scan::readInt(p, v.e, number) || !scan::readInt(p, v.e, gen)) return false;
    scan::skipSpace(p, v.e);
    return p < v.e && *p == 'R' && number > 0;
}

bool integerOf(const Span& v, int64_t& out) {
    if (!v.ok()) return false;
    const char* p = v.b;
    scan::skipSpace(p, v.e);
    bool neg = p < v.e && *p == '-';
    if (neg) ++p;
    if (p >= v.e || !scan::isDigit(*p)) return false;
    int64_t n = 0;
    for (; p < v.e && scan::isDigit(*p); ++p) {
        if (n > (INT64_MAX - 9) / 10) return false;
        n = n * 10 + (*p - '0');
    }
    out = neg ? -n : n;
    return true;
}

// The values of an array, each as its span.
std::vector<Span> arrayItems(const Span& v, size_t limit) {
    std::vector<Span> items;
    if (!v.ok() || *v.b != '[') return items;
    const char* p = v.b + 1;
    const char* end = v.e - 1;  // the "]"
    while (items.size() < limit) {
        const char* e = skipValue(p, end);
        if (!e) break;
        items.push_back({p, e});
        p = e;
    }
    return items;
}

// PDFDocEncoding bytes (taken as Latin-1) or UTF-16BE with its mark, as UTF-8.
std::string textToUtf8(const std::string& bytes) {
    std::string out;
    auto put = [&](uint32_t cp) {
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
        else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            uint32_t u = (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
            if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
                uint32_t lo = (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
                if (lo >= 0xDC00 && lo < 0xE000) {
                    put(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
        }
        return out;
    }
    for (unsigned char c : bytes) put(c);
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of a literal "(...)" or hexadecimal "<...>" string.
std::string stringBytes(const Span& v) {
    std::string out;
    if (!v.ok() || v.e - v.b < 2) return out;
    if (*v.b == '<') {
        int hi = -1;
        for (const char* p = v.b + 1; p < v.e - 1; ++p) {
            const int h = hexValue(*p);
            if (h < 0) continue;
            if (hi < 0) hi = h;
            else { out += static_cast<char>(hi * 16 + h); hi = -1; }
        }
        if (hi >= 0) out += static_cast<char>(hi * 16);
        return out;
    }
    if (*v.b != '(') return out;
    for (const char* p = v.b + 1; p < v.e - 1; ++p) {
        if (*p != '\\') { out += *p; continue; }
        if (++p >= v.e - 1) break;
        switch (*p) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case '\r': if (p + 1 < v.e - 1 && p[1] == '\n') ++p; break;
        case '\n': break;
        default:
            if (*p >= '0' && *p <= '7') {
                int n = 0;
                for (int k = 0; k < 3 && p < v.e - 1 && *p >= '0' && *p <= '7'; ++k, ++p) n = n * 8 + (*p - '0');
                --p;
                out += static_cast<char>(n & 0xFF);
            } else {
                out += *p;
            }
        }
    }
    return out;
}

std::string nameOf(const Span& v) {
    if (!v.ok() || *v.b != '/') return std::string();
    return std::string(v.b + 1, static_cast<size_t>(v.e - v.b - 1));
}

// ---- finding the signatures ------------------------------------------------

struct FoundSignature {
    std::string field;
    std::string dict;  // text of the signature dictionary
};

// Signature fields of the AcroForm, depth first; kids deeper than 32 levels are not followed.
std::vector<FoundSignature> signatureFields(const qseal::rawPdf& raw) {
    std::vector<FoundSignature> found;
    std::string root, form;
    if (!raw.readObjectText(raw.rootNumber(), root)) return found;
    Span acro = dictGet(root, "/AcroForm");
    int32_t number;
    if (refOf(acro, number)) {
        if (!raw.readObjectText(number, form)) return found;
    } else if (acro.ok() && *acro.b == '<') {
        form = acro.str();
    } else {
        return found;
    }
    struct Node { int32_t number; std::string parent; std::string type; int depth; };
    std::vector<Node> stack;
    const std::vector<Span> fields = arrayItems(dictGet(form, "/Fields"), 100000);
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
        if (refOf(*it, number)) stack.push_back({number, "", "", 0});
    std::set<int32_t> seen, sigDicts;
    while (!stack.empty() && seen.size() < 100000) {
        Node n = stack.back();
        stack.pop_back();
        std::string text;
        if (!seen.insert(n.number).second || !raw.readObjectText(n.number, text)) continue;
        const Span t = dictGet(text, "/T");
        std::string name = n.parent;
        if (t.ok()) name = (n.parent.empty() ? "" : n.parent + ".") + textToUtf8(stringBytes(t));
        std::string type = nameOf(dictGet(text, "/FT"));
        if (type.empty()) type = n.type;
        if (type == "Sig") {
            const Span v = dictGet(text, "/V");
            std::string dict;
            if (refOf(v, number)) {
                if (sigDicts.insert(number).second && raw.readObjectText(number, dict)) found.push_back({name, dict});
            } else if (v.ok() && *v.b == '<') {
                found.push_back({name, v.str()});
            }
        }
        if (n.depth >= 32) continue;
        const std::vector<Span> kids = arrayItems(dictGet(text, "/Kids"), 100000);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            if (refOf(*it, number)) stack.push_back({number, name, type, n.depth + 1});
    }
    return found;
}

// The /Prev of the cross-reference section at off; 0 when it has none, -1 when unreadable.
int64_t previousSection(const char* data, size_t size, int64_t off) {
    if (off < 0 || static_cast<size_t>(off) >= size) return -1;
    const char* end = data + size;
    const char* p = data + off;
    const char* dict = p;
    if (end - p >= 4 && std::memcmp(p, "xref", 4) == 0) {
        dict = scan::find(p, end, "trailer");
        if (!dict) return -1;
    }
    const char* open = scan::find(dict, end, "<<");
    const char* close = open ? scan::dictEnd(open, end) : nullptr;
    if (!close) return -1;
    int64_t prev = 0;
    const Span v = dictGet(open, close + 2, "/Prev");
    if (v.ok() && !integerOf(v, prev)) return -1;
    return prev;
}

// True when the signed bytes are a complete revision and the file's newest
// cross-reference chain leads back to it: everything after are incremental updates.
bool onlyIncrementalUpdatesAfter(const qseal::rawPdf& whole, size_t signedEnd) {
    qseal::rawPdf signedPart("", reinterpret_cast<const unsigned char*>(whole.data()), signedEnd, 0);
    if (signedPart.parseXref() != 0) return false;
    // The file ends with its newest section's "%%EOF" (and white space).
    const char* end = whole.data() + whole.size();
    const char* tail = end;
    while (tail > whole.data() && scan::isSpace(tail[-1])) --tail;
    if (tail - whole.data() < 5 || std::memcmp(tail - 5, "%%EOF", 5) != 0) return false;
    const int64_t target = signedPart.startxref();
    int64_t off = whole.startxref();
    std::set<int64_t> visited;
    // Every section newer than the signed revision lies in the bytes after it.
    while (off > 0 && visited.insert(off).second && visited.size() < 10000) {
        if (off == target) return visited.size() > 1;
        if (off < static_cast<int64_t>(signedEnd)) return false;
        off = previousSection(whole.data(), static_cast<size_t>(whole.size()), off);
    }
    return false;
}

// ---- the CMS checks ----------------------------------------------------------

using Cms = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;
using StoreCtx = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using Bio = Owned<BIO, BIO_free_all>;
using SsV2 = Owned<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free>;
using SsV1 = Owned<ESS_SIGNING_CERT, ESS_SIGNING_CERT_free>;

struct CertStack {
    STACK_OF(X509)* certs = nullptr;
    ~CertStack() { sk_X509_pop_free(certs, X509_free); }
};

std::string formatTime(int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    struct tm tm {};
    char buf[40];
    if (!gmtime_r(&tt, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0) return "?";
    return buf;
}

// "D:YYYY[MM[DD[HH[mm[SS]]]]]" with an optional offset, as in /M.
bool pdfDateToEpoch(const std::string& d, int64_t& out) {
    size_t i = d.compare(0, 2, "D:") == 0 ? 2 : 0;
    int v[6] = {0, 1, 1, 0, 0, 0};
    const size_t width[6] = {4, 2, 2, 2, 2, 2};
    for (int k = 0; k < 6; ++k) {
        if (i + width[k] > d.size() || !scan::isDigit(d[i]) || !scan::isDigit(d[i + 1])) {
            if (k == 0) return false;
            break;
        }
        int n = 0;
        for (size_t j = 0; j < width[k]; ++j) {
            if (!scan::isDigit(d[i + j])) return false;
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
    if (i + 3 <= d.size() && (d[i] == '+' || d[i] == '-') && scan::isDigit(d[i + 1]) && scan::isDigit(d[i + 2])) {
        const int h = (d[i + 1] - '0') * 10 + (d[i + 2] - '0');
        int m = 0;
        if (i + 6 <= d.size() && d[i + 3] == '\'' && scan::isDigit(d[i + 4]) && scan::isDigit(d[i + 5]))
            m = (d[i + 4] - '0') * 10 + (d[i + 5] - '0');
        const int64_t offset = (h * 60 + m) * 60;
        t += d[i] == '+' ? -offset : offset;
    }
    out = t;
    return true;
}

std::string commonNameOf(const X509* c) {
    X509Holder h(dupCertificate(c));
    std::string cn = h.commonName();
    return cn.empty() ? h.subjectText() : cn;
}

// The DER in the gap "<hex>"; empty when the gap is not one.
Bytes gapBytes(const char* b, const char* e) {
    Bytes out;
    if (e - b < 2 || *b != '<' || e[-1] != '>') return out;
    int hi = -1;
    for (const char* p = b + 1; p < e - 1; ++p) {
        const int h = hexValue(*p);
        if (h < 0) {
            if (scan::isSpace(*p)) continue;
            return {};
        }
        if (hi < 0) hi = h;
        else { out.push_back(static_cast<unsigned char>(hi * 16 + h)); hi = -1; }
    }
    return out;
}

void checkContainer(const qseal::rawPdf& raw, const int64_t range[4], X509_STORE* trusted, bool cades,
                    SignatureCheck& s) {
    const char* data = raw.data();
    const Bytes der = gapBytes(data + range[0] + range[1], data + range[2]);
    const unsigned char* p = der.data();
    Cms cms(der.empty() ? nullptr : d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        ERR_clear_error();
        s.problems.push_back("no CMS signature in /Contents");
        return;
    }
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    CMS_SignerInfo* si = infos && sk_CMS_SignerInfo_num(infos) > 0 ? sk_CMS_SignerInfo_value(infos, 0) : nullptr;
    if (!si) {
        s.problems.push_back("the container has no signer");
        return;
    }
    CertStack certs;
    certs.certs = CMS_get1_certs(cms.get());
    X509* signer = nullptr;
    for (int i = 0; certs.certs && i < sk_X509_num(certs.certs); ++i)
        if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs.certs, i)) == 0) signer = sk_X509_value(certs.certs, i);
    if (!signer) {
        s.problems.push_back("the signer certificate is not in the container");
        return;
    }
    s.signer = commonNameOf(signer);

    if (const int at = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1); at >= 0) {
        const ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, at), 0);
        int64_t when;
        if (t && (t->type == V_ASN1_UTCTIME || t->type == V_ASN1_GENERALIZEDTIME) && asn1TimeSeconds(t->value.utctime, when))
            s.signingTime = formatTime(when);
    }

    // The signed ranges, read in place.
    X509_ALGOR* digestAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, nullptr);
    const EVP_MD* md = digestAlg ? EVP_get_digestbyobj(digestAlg->algorithm) : nullptr;
    if (CMS_signed_get_attr_count(si) > 0) {
        CMS_SignerInfo_set1_signer_cert(si, signer);
        s.signatureValue = CMS_SignerInfo_verify(si) == 1;
        const ASN1_OCTET_STRING* claimed = static_cast<const ASN1_OCTET_STRING*>(
            CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
        MdCtx ctx(EVP_MD_CTX_new());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        s.messageDigest = md && claimed && ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1 &&
                          EVP_DigestUpdate(ctx.get(), data + range[0], static_cast<size_t>(range[1])) == 1 &&
                          EVP_DigestUpdate(ctx.get(), data + range[2], static_cast<size_t>(range[3])) == 1 &&
                          EVP_DigestFinal_ex(ctx.get(), digest, &n) == 1 &&
                          static_cast<unsigned int>(ASN1_STRING_length(claimed)) == n &&
                          std::memcmp(ASN1_STRING_get0_data(claimed), digest, n) == 0;
    } else {
        // Without signed attributes the value signs the content itself.
        std::string content(data + range[0], static_cast<size_t>(range[1]));
        content.append(data + range[2], static_cast<size_t>(range[3]));
        Bio bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
        const bool ok = bio && CMS_verify(cms.get(), nullptr, nullptr, bio.get(), nullptr,
                                          CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
        s.signatureValue = s.messageDigest = ok;
    }
    ERR_clear_error();
    if (!s.signatureValue) s.problems.push_back("the signature value does not verify");
    if (!s.messageDigest) s.problems.push_back("the message digest does not match the signed ranges");

    // signing-certificate-v2 (or the older signing-certificate) names the signer certificate.
    STACK_OF(X509)* signerFirst = sk_X509_new_null();
    if (signerFirst) sk_X509_push(signerFirst, signer);
    const ASN1_STRING* v2 = static_cast<const ASN1_STRING*>(
        CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_id_smime_aa_signingCertificateV2), -3, V_ASN1_SEQUENCE));
    const ASN1_STRING* v1 = static_cast<const ASN1_STRING*>(
        CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_id_smime_aa_signingCertificate), -3, V_ASN1_SEQUENCE));
    if (!v2 && !v1) {
        s.signingCertificate = "absent";
        if (cades) s.problems.push_back("no signing-certificate-v2 attribute");
    } else {
        const unsigned char* q2 = v2 ? ASN1_STRING_get0_data(v2) : nullptr;
        const unsigned char* q1 = v1 ? ASN1_STRING_get0_data(v1) : nullptr;
        SsV2 ss2(v2 ? d2i_ESS_SIGNING_CERT_V2(nullptr, &q2, ASN1_STRING_length(v2)) : nullptr);
        SsV1 ss1(v1 ? d2i_ESS_SIGNING_CERT(nullptr, &q1, ASN1_STRING_length(v1)) : nullptr);
        const bool match = signerFirst && (!v2 || ss2) && (!v1 || ss1) &&
                           OSSL_ESS_check_signing_certs(ss1.get(), ss2.get(), signerFirst, 1) > 0;
        s.signingCertificate = match ? "match" : "mismatch";
        if (!match) s.problems.push_back("signing-certificate-v2 does not name the signer certificate");
    }
    sk_X509_free(signerFirst);
    ERR_clear_error();

    // The timestamp over the signature value gives the time the certificate must be valid at.
    int64_t checkTime = static_cast<int64_t>(std::time(nullptr));
    if (const int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1); at >= 0) {
        s.hasTimestamp = true;
        const ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0);
        const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
        qseal::cms::TimestampInfo info;
        std::string why = "the timestamp attribute holds no token";
        if (t && t->type == V_ASN1_SEQUENCE && value) {
            const unsigned char* tb = ASN1_STRING_get0_data(t->value.sequence);
            const Bytes token(tb, tb + ASN1_STRING_length(t->value.sequence));
            const unsigned char* vb = ASN1_STRING_get0_data(value);
            const Bytes sigValue(vb, vb + ASN1_STRING_length(value));
            s.timestampValid = qseal::cms::verifyTimestampToken(token, sigValue, trusted, info, why);
        }
        if (s.timestampValid) {
            s.timestampTime = formatTime(info.time);
            s.timestampAuthority = info.tsa;
            checkTime = info.time;
        } else {
            s.problems.push_back("timestamp: " + why);
        }
    }
    s.checkedAt = formatTime(checkTime);

    // The chain: each link's signature and the trust anchor; times are checked below.
    StoreCtx ctx(X509_STORE_CTX_new());
    if (ctx && X509_STORE_CTX_init(ctx.get(), trusted, signer, certs.certs) == 1) {
        X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx.get()), X509_V_FLAG_NO_CHECK_TIME);
        s.chain = X509_verify_cert(ctx.get()) == 1;
        if (!s.chain) {
            const int err = X509_STORE_CTX_get_error(ctx.get());
            const bool untrusted = err == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
                                   err == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
                                   err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
                                   err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;
            s.problems.push_back(std::string(untrusted ? "chain does not reach a trusted CA: " : "chain: ") +
                                 X509_verify_cert_error_string(err));
        }
    } else {
        s.problems.push_back("chain: could not be checked");
    }
    std::vector<const X509*> timed = {signer};
    if (s.chain) {
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
        timed.clear();
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            timed.push_back(sk_X509_value(chain, i));
            s.chainNames.push_back(commonNameOf(sk_X509_value(chain, i)));
        }
    }
    ERR_clear_error();
    s.certificateValid = true;
    for (const X509* c : timed) {
        int64_t from = 0, to = 0;
        if (!asn1TimeSeconds(X509_get0_notBefore(c), from) || !asn1TimeSeconds(X509_get0_notAfter(c), to) || checkTime < from ||
            checkTime > to) {
            s.certificateValid = false;
            s.problems.push_back((c == signer ? std::string("signer certificate") : "certificate " + commonNameOf(c)) +
                                 " not valid at " + s.checkedAt);
        }
    }
}

} // namespace

bool DocumentCheck::ok() const {
    if (!error.empty() || signatures.empty()) return false;
    for (const SignatureCheck& s : signatures)
        if (!s.valid()) return false;
    return signatures.back().coversWholeFile;
}

DocumentCheck VerifyDocument(const std::string& path, X509_STORE* trusted) {
    DocumentCheck doc;
    doc.path = path;
    std::vector<unsigned char> bytes;
    if (!readFile(path, bytes)) {
        doc.error = "cannot be read";
        return doc;
    }
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
        doc.error = "too large";
        return doc;
    }
    qseal::rawPdf raw(path, std::move(bytes), 0);
    const int32_t status = raw.parseXref();
    if (status != 0) {
        doc.error = "not readable as PDF (status " + std::to_string(status) + ")";
        return doc;
    }
    if (raw.encrypted()) {
        doc.error = "encrypted, not checked";
        return doc;
    }
    const int64_t size = raw.size();
    for (const FoundSignature& f : signatureFields(raw)) {
        SignatureCheck s;
        s.field = f.field;
        s.subFilter = nameOf(dictGet(f.dict, "/SubFilter"));
        int64_t when;
        if (pdfDateToEpoch(stringBytes(dictGet(f.dict, "/M")), when)) s.signingTime = formatTime(when);
        const std::vector<Span> items = arrayItems(dictGet(f.dict, "/ByteRange"), 5);
        int64_t r[4] = {0, 0, 0, 0};
        bool rangesOk = items.size() == 4;
        for (size_t i = 0; rangesOk && i < 4; ++i) rangesOk = integerOf(items[i], r[i]) && r[i] >= 0;
        rangesOk = rangesOk && r[0] == 0 && r[1] <= size && r[2] > r[0] + r[1] && r[2] <= size &&
                   r[3] <= size - r[2];
        if (!rangesOk) {
            s.problems.push_back("/ByteRange does not name two ranges of the file around the signature");
            doc.signatures.push_back(s);
            continue;
        }
        s.signedEnd = r[2] + r[3];
        s.bytesAfter = size - s.signedEnd;
        s.coversWholeFile = s.bytesAfter == 0;
        if (!s.coversWholeFile) s.onlyIncrementalUpdates = onlyIncrementalUpdatesAfter(raw, static_cast<size_t>(s.signedEnd));
        // The ranges must leave out exactly this dictionary's /Contents, not some other bytes.
        const char* gap = raw.data() + r[0] + r[1];
        const Bytes inGap = gapBytes(gap, raw.data() + r[2]);
        const std::string contents = stringBytes(dictGet(f.dict, "/Contents"));
        if (inGap.empty() || contents.size() != inGap.size() || std::memcmp(contents.data(), inGap.data(), inGap.size()) != 0)
            s.problems.push_back("the bytes left out by /ByteRange are not the signature's /Contents");
        checkContainer(raw, r, trusted, s.subFilter == "ETSI.CAdES.detached", s);
        doc.signatures.push_back(s);
    }
    std::stable_sort(doc.signatures.begin(), doc.signatures.end(),
                     [](const SignatureCheck& a, const SignatureCheck& b) { return a.signedEnd < b.signedEnd; });
    return doc;
}

namespace {

// ---- output ------------------------------------------------------------------

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
        else if (c < 0x20) out += scan::fmt("\\u%04x", c);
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

std::string jsonDocument(const DocumentCheck& d) {
    std::string o = "{\"file\":" + jsonString(d.path) + ",\"valid\":" + jsonBool(d.ok());
    if (!d.error.empty()) o += ",\"error\":" + jsonString(d.error);
    o += ",\"signatures\":[";
    for (size_t i = 0; i < d.signatures.size(); ++i) {
        const SignatureCheck& s = d.signatures[i];
        if (i) o += ",";
        o += "{\"field\":" + jsonString(s.field) + ",\"subFilter\":" + jsonString(s.subFilter) +
             ",\"signer\":" + jsonString(s.signer) + ",\"signingTime\":" + jsonString(s.signingTime) +
             ",\"valid\":" + jsonBool(s.valid()) + ",\"coversWholeFile\":" + jsonBool(s.coversWholeFile) +
             ",\"bytesAfter\":" + std::to_string(s.bytesAfter) +
             ",\"onlyIncrementalUpdatesAfter\":" + jsonBool(s.onlyIncrementalUpdates) +
             ",\"signatureValue\":" + jsonBool(s.signatureValue) + ",\"messageDigest\":" + jsonBool(s.messageDigest) +
             ",\"signingCertificate\":" + jsonString(s.signingCertificate) + ",\"chain\":" + jsonBool(s.chain) +
             ",\"chainNames\":[";
        for (size_t k = 0; k < s.chainNames.size(); ++k) o += (k ? "," : "") + jsonString(s.chainNames[k]);
        o += "],\"certificateValid\":" + std::string(jsonBool(s.certificateValid)) +
             ",\"checkedAt\":" + jsonString(s.checkedAt) + ",\"timestamp\":";
        if (s.hasTimestamp)
            o += "{\"valid\":" + std::string(jsonBool(s.timestampValid)) + ",\"time\":" + jsonString(s.timestampTime) +
                 ",\"authority\":" + jsonString(s.timestampAuthority) + "}";
        else
            o += "null";
        o += ",\"problems\":[";
        for (size_t k = 0; k < s.problems.size(); ++k) o += (k ? "," : "") + jsonString(s.problems[k]);
        o += "]}";
    }
    return o + "]}";
}

// One line per signature: what it is, the verdict, then the details.
std::vector<std::string> textLines(const DocumentCheck& d) {
    std::vector<std::string> lines;
    if (!d.error.empty()) return {d.path + ": " + d.error};
    if (d.signatures.empty()) return {d.path + ": no signature"};
    for (size_t i = 0; i < d.signatures.size(); ++i) {
        const SignatureCheck& s = d.signatures[i];
        std::string line = d.path + ": signature " + std::to_string(i + 1) + "/" + std::to_string(d.signatures.size()) +
                           " \"" + s.field + "\" " + (s.subFilter.empty() ? "-" : s.subFilter) + " by \"" + s.signer +
                           "\" at " + (s.signingTime.empty() ? "?" : s.signingTime) + ": ";
        line += s.valid() ? "VALID" : "INVALID";
        std::vector<std::string> details = s.problems;
        if (s.coversWholeFile)
            details.push_back("covers the whole file");
        else if (s.signedEnd > 0)
            details.push_back("changed after signing: " + std::to_string(s.bytesAfter) + " bytes follow, " +
                              (s.onlyIncrementalUpdates ? "only incremental updates" : "not only incremental updates"));
        if (s.valid()) {
            details.push_back("chain " + std::to_string(s.chainNames.size()) + " certificates to \"" +
                              (s.chainNames.empty() ? "" : s.chainNames.back()) + "\"");
            details.push_back("certificate valid at " + s.checkedAt);
        }
        if (s.timestampValid) details.push_back("timestamp " + s.timestampTime + " by \"" + s.timestampAuthority + "\"");
        else if (!s.hasTimestamp) details.push_back("no timestamp");
        for (size_t k = 0; k < details.size(); ++k) line += (k ? "; " : " (") + details[k];
        lines.push_back(line + ")");
    }
    return lines;
}

} // namespace

int VerifyCommand(int argc, char** argv, const std::function<std::string()>& defaultCaFile, const char* usage) {
    auto usageError = [&](const std::string& text) {
        std::fprintf(stderr, "quillmark-cli: %s\n\n%s", text.c_str(), usage);
        return 2;
    };
    bool json = false;
    std::vector<std::string> caFiles, inputs;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--ca") {
            if (i + 1 >= argc) return usageError("missing value of --ca");
            caFiles.push_back(argv[++i]);
        } else if (a == "--") {
            for (++i; i < argc; ++i) inputs.push_back(argv[i]);
        } else if (!a.empty() && a[0] == '-') {
            return usageError("unknown option " + a);
        } else {
            inputs.push_back(a);
        }
    }
    if (inputs.empty()) return usageError("no documents given");
    for (const std::string& f : caFiles)
        if (!fileExists(f)) return usageError("CA file not found: " + f);

    std::string why;
    const bool ownCas = !caFiles.empty();
    if (!ownCas) caFiles.push_back(defaultCaFile());
    X509_STORE* store = qseal::cms::loadCaStore(caFiles, why);
    if (!store && ownCas) return usageError(why);
    if (!store) {
        std::fprintf(stderr, "quillmark-cli: %s; no CA is trusted\n", why.c_str());
        store = X509_STORE_new();
        if (!store) return 1;
    }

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
            std::fprintf(stderr, "quillmark-cli: %s: no PDF documents in this folder\n", in.c_str());
            allOk = false;
        }
        files.insert(files.end(), found.begin(), found.end());
    }
    if (json) std::fputs("[", stdout);
    for (size_t i = 0; i < files.size(); ++i) {
        const DocumentCheck d = VerifyDocument(files[i], store);
        allOk = allOk && d.ok();
        if (json) {
            std::printf("%s\n%s", i ? "," : "", jsonDocument(d).c_str());
        } else {
            for (const std::string& line : textLines(d)) std::printf("%s\n", line.c_str());
        }
        std::fflush(stdout);
    }
    if (json) std::fputs("\n]\n", stdout);
    X509_STORE_free(store);
    return allOk ? 0 : 1;
}

}} // namespace Tarvik::run
