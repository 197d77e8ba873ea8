#include "cms/Timestamp.h"

#include "cms/Der.h"
#include "cms/OpenSslOwned.h"
#include "support/Format.h"
#include "support/Http.h"
#include "support/Log.h"
#include "support/Messages.h"
#include "token/X509Holder.h"

#include <openssl/pem.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>


namespace Tarvik {
namespace qseal {
namespace cms {

const char* const kSignatureTimeStampTokenOid = "1.2.840.113549.1.9.16.2.14";

namespace {

using TsReq = Owned<TS_REQ, TS_REQ_free>;
using TsResp = Owned<TS_RESP, TS_RESP_free>;
using TsMsgImprint = Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using TsVerifyCtx = Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using TstInfo = Owned<TS_TST_INFO, TS_TST_INFO_free>;
using Pkcs7 = Owned<PKCS7, PKCS7_free>;
using Asn1Int = Owned<ASN1_INTEGER, ASN1_INTEGER_free>;
using Algor = Owned<X509_ALGOR, X509_ALGOR_free>;

// The reason OpenSSL gives for its last failure, or fallback.
std::string openSslReason(const std::string& fallback) {
    // OpenSSL's English detail goes to the log only; a person reads our text.
    if (const unsigned long e = ERR_peek_last_error(); e != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        theLog << logMessage << "Timestamp: " << fallback << " (" << buf << ")" << logEnd;
    }
    ERR_clear_error();
    return fallback;
}

// One element on the way down to the SignerInfo: where it starts in the container and
// how long its header and content are.
struct Frame {
    uint8_t tag = 0;
    size_t start = 0;
    size_t header = 0;
    size_t length = 0;
    size_t end() const { return start + header + length; }
};

Frame frameOf(const Bytes& container, const DerElement& e) {
    return {e.tag, static_cast<size_t>(e.whole.data() - container.data()), e.header, e.whole.size() - e.header};
}

// The first SignerInfo of a SignedData container, read to its last field.
struct FirstSigner {
    std::vector<Frame> path;  // ContentInfo, [0], SignedData, signerInfos, SignerInfo
    DerCursor value;          // the signature value's octets
    bool hasUnsigned = false;
};

// Bytes after the ContentInfo are not read: in a document they are the gap's padding.
bool firstSigner(const Bytes& container, FirstSigner& out) {
    DerCursor in(container), skip;
    DerElement ci, explicit0, sd, infos, si, sid;
    std::string type;
    uint64_t version = 0;
    bool present = false;
    if (!in.getAnyElement(ci) || ci.tag != der::kSequence) return false;
    DerCursor c = ci.content();
    if (!c.getOid(type) || type != oid::idSignedData || !c.getAnyElement(explicit0) || explicit0.tag != der::kContext0 ||
        !c.empty())
        return false;
    DerCursor e = explicit0.content();
    if (!e.getOnlyElement(sd) || sd.tag != der::kSequence) return false;
    // version, digestAlgorithms, encapContentInfo, [0] certificates, [1] crls, signerInfos
    DerCursor d = sd.content();
    if (!d.getInteger(version) || !d.getElement(der::kSet, skip) || !d.getElement(der::kSequence, skip) ||
        !d.getOptionalElement(der::kContext0, skip, present) || !d.getOptionalElement(der::kContext1, skip, present) ||
        !d.getAnyElement(infos) || infos.tag != der::kSet || !d.empty())
        return false;
    DerCursor list = infos.content();
    if (!list.getAnyElement(si) || si.tag != der::kSequence) return false;
    // The others are not read, but must still fill the set exactly.
    for (DerElement other; !list.empty();)
        if (!list.getAnyElement(other) || other.tag != der::kSequence) return false;
    // version, sid, digestAlgorithm, [0] signedAttrs, signatureAlgorithm, signature, [1] unsignedAttrs
    DerCursor f = si.content();
    if (!f.getInteger(version) || !f.getAnyElement(sid) || !f.getElement(der::kSequence, skip) ||
        !f.getOptionalElement(der::kContext0, skip, present) || !f.getElement(der::kSequence, skip) ||
        !f.getElement(der::kOctetString, out.value) || !f.getOptionalElement(der::kContext1, skip, out.hasUnsigned) ||
        !f.empty())
        return false;
    out.path = {frameOf(container, ci), frameOf(container, explicit0), frameOf(container, sd), frameOf(container, infos),
                frameOf(container, si)};
    return true;
}

Bytes sha256(const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr) != 1) return {};
    out.resize(n);
    return out;
}

} // namespace

X509_STORE* loadCaStore(const std::vector<std::string>& pemFiles, std::string& why) {
    X509_STORE* store = X509_STORE_new();
    if (!store) {
        why = tr("kein Speicher f\xC3\xBCr die Zertifikate");
        return nullptr;
    }
    for (const std::string& f : pemFiles) {
        if (f.empty()) continue;
        if (X509_STORE_load_file(store, f.c_str()) != 1) {
            why = openSslReason(fmt(tr("CA-Zertifikate aus %s nicht lesbar"), f.c_str()));
            X509_STORE_free(store);
            return nullptr;
        }
    }
    return store;
}

X509_STORE* caStoreFromPem(const std::string& pem, std::string& why) {
    X509_STORE* store = X509_STORE_new();
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    STACK_OF(X509_INFO)* infos = in ? PEM_X509_INFO_read_bio(in, nullptr, nullptr, nullptr) : nullptr;
    bool ok = store && infos;
    for (int i = 0; ok && i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 && X509_STORE_add_cert(store, info->x509) != 1) ok = false;
        if (info->crl && X509_STORE_add_crl(store, info->crl) != 1) ok = false;
    }
    if (infos) sk_X509_INFO_pop_free(infos, X509_INFO_free);
    BIO_free(in);
    if (!ok) {
        why = openSslReason(tr("CA-Zertifikate nicht lesbar"));
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

namespace {

// The token's own check, with the imprint the caller expects given as a digest by the
// token's algorithm (imprint: OPENSSL_malloc'd, taken over).
bool verifyWithImprint(PKCS7* p7, TS_TST_INFO* tst, unsigned char* imprint, unsigned int n, X509_STORE* trusted,
                       TimestampInfo& info, std::string& why);

// The token as CMS and its TSTInfo; false and why when it is not one.
bool openToken(const Bytes& token, Pkcs7& p7, TstInfo& tst, std::string& why) {
    const unsigned char* p = token.data();
    p7.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(token.size())));
    if (!p7) {
        why = openSslReason(tr("das Zeitstempel-Token ist keine CMS-Struktur"));
        return false;
    }
    tst.reset(PKCS7_to_TS_TST_INFO(p7.get()));
    if (!tst) {
        why = openSslReason(tr("das Zeitstempel-Token enth\xC3\xA4lt keine TSTInfo"));
        return false;
    }
    return true;
}

} // namespace

bool verifyTimestampDigest(const Bytes& token, const Bytes& sha256Digest, X509_STORE* trusted, TimestampInfo& info,
                           std::string& why) {
    Pkcs7 p7;
    TstInfo tst;
    if (!openToken(token, p7, tst, why)) return false;
    const X509_ALGOR* alg = TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(tst.get()));
    if (!alg || OBJ_obj2nid(alg->algorithm) != NID_sha256 || sha256Digest.size() != 32) {
        why = tr("das Zeitstempel-Token verwendet nicht SHA-256");
        return false;
    }
    unsigned char* imprint = static_cast<unsigned char*>(OPENSSL_malloc(32));
    if (!imprint) {
        why = tr("kein Speicher f\xC3\xBCr die Zeitstempelpr\xC3\xBC" "fung");
        return false;
    }
    std::memcpy(imprint, sha256Digest.data(), 32);
    return verifyWithImprint(p7.get(), tst.get(), imprint, 32, trusted, info, why);
}

bool verifyTimestampOver(const Bytes& token, const ImprintDigest& digest, X509_STORE* trusted, TimestampInfo& info,
                         std::string& why) {
    Pkcs7 p7;
    TstInfo tst;
    if (!openToken(token, p7, tst, why)) return false;
    // The imprint is recomputed with the token's own digest algorithm.
    const X509_ALGOR* alg = TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(tst.get()));
    const EVP_MD* md = alg ? EVP_get_digestbyobj(alg->algorithm) : nullptr;
    if (!md) {
        why = tr("das Zeitstempel-Token verwendet einen unbekannten Hashalgorithmus");
        return false;
    }
    unsigned int n = 0;
    unsigned char* imprint = static_cast<unsigned char*>(OPENSSL_malloc(EVP_MAX_MD_SIZE));
    if (!imprint || !digest(md, imprint, n) || n > EVP_MAX_MD_SIZE) {
        OPENSSL_free(imprint);
        why = tr("der Hashwert der gestempelten Daten ist nicht berechenbar");
        return false;
    }
    return verifyWithImprint(p7.get(), tst.get(), imprint, n, trusted, info, why);
}

bool verifyTimestampToken(const Bytes& token, const Bytes& signatureValue, X509_STORE* trusted,
                          TimestampInfo& info, std::string& why) {
    return verifyTimestampOver(
        token,
        [&](const EVP_MD* md, unsigned char* out, unsigned int& n) {
            return EVP_Digest(signatureValue.data(), signatureValue.size(), out, &n, md, nullptr) == 1;
        },
        trusted, info, why);
}

namespace {

bool verifyWithImprint(PKCS7* p7, TS_TST_INFO* tst, unsigned char* imprint, unsigned int n, X509_STORE* trusted,
                       TimestampInfo& info, std::string& why) {
    TsVerifyCtx ctx(TS_VERIFY_CTX_new());
    if (!ctx || !X509_STORE_up_ref(trusted)) {
        OPENSSL_free(imprint);
        why = tr("kein Speicher f\xC3\xBCr die Zeitstempelpr\xC3\xBC" "fung");
        return false;
    }
    // The context owns the imprint and one reference of the store from here on.
    TS_VERIFY_CTX_set_imprint(ctx.get(), imprint, n);
    TS_VERIFY_CTX_set_store(ctx.get(), trusted);
    TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_IMPRINT);
    if (TS_RESP_verify_token(ctx.get(), p7) != 1) {
        why = openSslReason(tr("das Zeitstempel-Token ist nicht g\xC3\xBCltig"));
        return false;
    }
    if (!asn1TimeSeconds(TS_TST_INFO_get_time(tst), info.time)) {
        why = tr("das Zeitstempel-Token hat eine unlesbare Zeit");
        return false;
    }
    info.tsa.clear();
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
    if (signers && sk_X509_num(signers) > 0) {
        X509Holder holder(dupCertificate(sk_X509_value(signers, 0)));
        info.tsa = holder.commonName();
    }
    sk_X509_free(signers);
    ERR_clear_error();
    return true;
}

} // namespace

std::vector<Bytes> tokenCertificates(const Bytes& token, int64_t* genTime) {
    Pkcs7 p7;
    TstInfo tst;
    std::string why;
    std::vector<Bytes> out;
    if (!openToken(token, p7, tst, why)) return out;
    if (genTime && !asn1TimeSeconds(TS_TST_INFO_get_time(tst.get()), *genTime)) *genTime = 0;
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
    STACK_OF(X509)* all = PKCS7_type_is_signed(p7.get()) && p7->d.sign ? p7->d.sign->cert : nullptr;
    auto add = [&](X509* c) {
        unsigned char* der = nullptr;
        const int n = i2d_X509(c, &der);
        if (n <= 0) return;
        Bytes b(der, der + n);
        OPENSSL_free(der);
        if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(std::move(b));
    };
    if (signers && sk_X509_num(signers) > 0) add(sk_X509_value(signers, 0));
    for (int i = 0; all && i < sk_X509_num(all) && i < 64; ++i) add(sk_X509_value(all, i));
    sk_X509_free(signers);
    ERR_clear_error();
    return out;
}

Bytes timestampTokenOf(const Bytes& container) {
    const unsigned char* p = container.data();
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(container.size())));
    STACK_OF(CMS_SignerInfo)* infos = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    CMS_SignerInfo* si = infos && sk_CMS_SignerInfo_num(infos) > 0 ? sk_CMS_SignerInfo_value(infos, 0) : nullptr;
    const int at = si ? CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1) : -1;
    const ASN1_TYPE* t = at >= 0 ? X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0) : nullptr;
    Bytes token;
    if (t && t->type == V_ASN1_SEQUENCE) {
        const unsigned char* b = ASN1_STRING_get0_data(t->value.sequence);
        token.assign(b, b + ASN1_STRING_length(t->value.sequence));
    }
    ERR_clear_error();
    return token;
}

Bytes signatureValueOf(const Bytes& container) {
    FirstSigner signer;
    return firstSigner(container, signer) ? signer.value.bytes() : Bytes();
}

Bytes addUnsignedAttribute(const Bytes& container, const std::string& oid, const Bytes& valueDer) {
    FirstSigner signer;
    ASN1Object value(0, 0, der::kNull);
    const ASN1ObjectIdentifier type(oid);
    if (!firstSigner(container, signer) || signer.hasUnsigned || type.getContent().empty() ||
        !ASN1Object::fromDer(valueDer, value))
        return {};
    const std::vector<Frame>& path = signer.path;
    // unsignedAttrs [1] IMPLICIT SET OF Attribute, here with the one attribute.
    ASN1Sequence attribute;
    attribute.add(type);
    ASN1Set values;
    values.add(value);
    attribute.add(values);
    const Bytes attr = attribute.encode();
    Bytes added{der::kContext1};
    const Bytes len = derLength(attr.size());
    added.insert(added.end(), len.begin(), len.end());
    added.insert(added.end(), attr.begin(), attr.end());

    Bytes out(container.begin(), container.begin() + static_cast<long>(path.front().end()));
    out.insert(out.begin() + static_cast<long>(path.back().end()), added.begin(), added.end());
    // Every enclosing element grows; inner headers first, so outer starts stay put.
    size_t growth = added.size();
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        Bytes header{it->tag};
        const Bytes l = derLength(it->length + growth);
        header.insert(header.end(), l.begin(), l.end());
        out.erase(out.begin() + static_cast<long>(it->start), out.begin() + static_cast<long>(it->start + it->header));
        out.insert(out.begin() + static_cast<long>(it->start), header.begin(), header.end());
        growth += header.size() - it->header;
    }
    return out;
}

TimestampClient::TimestampClient(TimestampSettings s) : used(std::move(s)) {}

size_t TimestampClient::reservation() const {
    return largestToken == 0 ? kTimestampReserveDefault : largestToken + 1024;
}

bool TimestampClient::requestToken(const Bytes& data, Bytes& token, std::string& why) {
    return requestDigestToken(sha256(data), token, why);
}

bool TimestampClient::requestDigestToken(const Bytes& digest, Bytes& token, std::string& why) {
    token.clear();
    unsigned char nonceBytes[8];
    TsReq req(TS_REQ_new());
    TsMsgImprint imprint(TS_MSG_IMPRINT_new());
    Algor alg(X509_ALGOR_new());
    const bool random = RAND_bytes(nonceBytes, sizeof nonceBytes) == 1;
    BIGNUM* bn = random ? BN_bin2bn(nonceBytes, sizeof nonceBytes, nullptr) : nullptr;
    Asn1Int nonce(bn ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr);
    BN_free(bn);
    const bool built = req && imprint && alg && nonce && digest.size() == 32 &&
                       X509_ALGOR_set0(alg.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) == 1 &&
                       TS_MSG_IMPRINT_set_algo(imprint.get(), alg.get()) == 1 &&
                       TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(digest.data()),
                                              static_cast<int>(digest.size())) == 1 &&
                       TS_REQ_set_version(req.get(), 1) == 1 && TS_REQ_set_msg_imprint(req.get(), imprint.get()) == 1 &&
                       TS_REQ_set_nonce(req.get(), nonce.get()) == 1 && TS_REQ_set_cert_req(req.get(), 1) == 1;
    unsigned char* der = nullptr;
    const int derLen = built ? i2d_TS_REQ(req.get(), &der) : -1;
    if (derLen <= 0) {
        why = openSslReason(tr("die Zeitstempelanfrage ist nicht erstellbar"));
        theLog << logError << "Timestamp: " << why << logEnd;
        return false;
    }
    HttpPost post;
    post.url = used.url;
    post.contentType = "application/timestamp-query";
    post.body.assign(der, der + derLen);
    post.timeoutSeconds = used.timeoutSeconds;
    OPENSSL_free(der);

    Bytes answer;
    if (!httpPost(post, answer, why)) {
        why = fmt(tr("Zeitstempeldienst %s: %s"), used.url.c_str(), why.c_str());
        theLog << logError << "Timestamp: " << why << logEnd;
        return false;
    }
    auto fail = [&](const std::string& text) {
        why = fmt(tr("Zeitstempeldienst %s: %s"), used.url.c_str(), text.c_str());
        theLog << logError << "Timestamp: " << why << logEnd;
        return false;
    };
    const unsigned char* p = answer.data();
    TsResp resp(d2i_TS_RESP(nullptr, &p, static_cast<long>(answer.size())));
    if (!resp) return fail(answer.empty() ? tr("leere Antwort") : openSslReason(tr("die Antwort ist keine Zeitstempelantwort")));
    const ASN1_INTEGER* status = TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp.get()));
    const long code = status ? ASN1_INTEGER_get(status) : -1;
    // 0 granted, 1 granted with modifications; everything else is a refusal.
    if (code != 0 && code != 1) return fail(fmt(tr("Anfrage abgelehnt (Status %ld)"), code));
    TS_TST_INFO* tst = TS_RESP_get_tst_info(resp.get());
    PKCS7* p7 = TS_RESP_get_token(resp.get());
    if (!tst || !p7) return fail(tr("die Antwort enth\xC3\xA4lt kein Token"));
    const ASN1_INTEGER* gotNonce = TS_TST_INFO_get_nonce(tst);
    if (!gotNonce || ASN1_INTEGER_cmp(gotNonce, nonce.get()) != 0) return fail(tr("die Antwort geh\xC3\xB6rt nicht zu dieser Anfrage (andere Nonce)"));
    TS_MSG_IMPRINT* got = TS_TST_INFO_get_msg_imprint(tst);
    const ASN1_OCTET_STRING* gotDigest = got ? TS_MSG_IMPRINT_get_msg(got) : nullptr;
    const X509_ALGOR* gotAlg = got ? TS_MSG_IMPRINT_get_algo(got) : nullptr;
    if (!gotDigest || !gotAlg || OBJ_obj2nid(gotAlg->algorithm) != NID_sha256 ||
        static_cast<size_t>(ASN1_STRING_length(gotDigest)) != digest.size() ||
        CRYPTO_memcmp(ASN1_STRING_get0_data(gotDigest), digest.data(), digest.size()) != 0)
        return fail(tr("das Token stempelt andere Daten (anderer message imprint)"));

    unsigned char* tokenDer = nullptr;
    const int tokenLen = i2d_PKCS7(p7, &tokenDer);
    if (tokenLen <= 0) return fail(openSslReason(tr("das Token ist nicht kodierbar")));
    token.assign(tokenDer, tokenDer + tokenLen);
    OPENSSL_free(tokenDer);

    std::string storeWhy;
    X509_STORE* store = loadCaStore(used.caFiles, storeWhy);
    if (!store) {
        token.clear();
        return fail(storeWhy);
    }
    TimestampInfo info;
    std::string verifyWhy;
    const bool ok = verifyTimestampDigest(token, digest, store, info, verifyWhy);
    X509_STORE_free(store);
    if (!ok) {
        token.clear();
        return fail(verifyWhy);
    }
    if (token.size() > largestToken) largestToken = token.size();
    theLog << logDebug << "Timestamp: token of " << token.size() << " bytes from " << info.tsa << logEnd;
    return true;
}

bool TimestampClient::stamp(Signature& signature, std::string& why) {
    const Bytes container = signature.getBytes();
    const Bytes value = signatureValueOf(container);
    if (value.empty()) {
        why = tr("der Container hat keinen Signaturwert zum Stempeln");
        theLog << logError << "Timestamp: " << why << logEnd;
        return false;
    }
    Bytes token;
    if (!requestToken(value, token, why)) return false;
    Bytes stamped = addUnsignedAttribute(container, kSignatureTimeStampTokenOid, token);
    if (stamped.empty()) {
        why = tr("das Token ist nicht in den Container einf\xC3\xBCgbar");
        theLog << logError << "Timestamp: " << why << logEnd;
        return false;
    }
    signature = Signature(std::move(stamped));
    return true;
}

} // namespace cms
} // namespace qseal
} // namespace Tarvik
