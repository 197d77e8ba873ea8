#include "cms/TrustedList.h"

#include "support/Base64.h"
#include "support/UtcTime.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/keys.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace Tarvik {
namespace tl {
namespace {

constexpr const char* kTslNs = "http://uri.etsi.org/02231/v2#";
constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
#ifdef QUILL_FUZZ_UNSIGNED_LISTS
// The fuzz build only: a list whose signature fails is read on, so mutations reach the rest.
constexpr bool kReadUnsigned = true;
#else
constexpr bool kReadUnsigned = false;
#endif

// xmlsec and libxml2 speak to stderr unless told otherwise; the reason goes back instead.
void quietXml(void*, const char*, ...) {}
void quietSec(const char*, int, const char*, const char*, const char*, int, const char*) {}

bool setUpOnce() {
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetGenericErrorFunc(nullptr, quietXml);
        xmlSecErrorsSetCallback(quietSec);
        ok = xmlSecInit() >= 0 && xmlSecCheckVersion() == 1 && xmlSecCryptoAppInit(nullptr) >= 0 &&
             xmlSecCryptoInit() >= 0;
    });
    return ok;
}

struct DocFree { void operator()(xmlDoc* d) const { xmlFreeDoc(d); } };
struct DsigFree { void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); } };

bool named(const xmlNode* n, const char* local) {
    return n && n->type == XML_ELEMENT_NODE && n->name && std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0;
}

bool inNs(const xmlNode* n, const char* ns) {
    return n && n->ns && n->ns->href && std::strcmp(reinterpret_cast<const char*>(n->ns->href), ns) == 0;
}

const xmlNode* child(const xmlNode* n, const char* local) {
    for (const xmlNode* c = n ? n->children : nullptr; c; c = c->next)
        if (named(c, local)) return c;
    return nullptr;
}

// Calls f on each child element of that name; false as soon as more than `limit` are seen.
template <typename F>
bool eachChild(const xmlNode* n, const char* local, size_t limit, F f) {
    size_t count = 0;
    for (const xmlNode* c = n ? n->children : nullptr; c; c = c->next) {
        if (!named(c, local)) continue;
        if (++count > limit) return false;
        f(c);
    }
    return true;
}

// An element's text, white space at both ends trimmed; bounded.
std::string text(const xmlNode* n) {
    std::string out;
    for (const xmlNode* c = n ? n->children : nullptr; c; c = c->next) {
        if ((c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE) || !c->content) continue;
        size_t len = std::strlen(reinterpret_cast<const char*>(c->content));
        if (len > kMaxTextBytes - out.size()) return std::string();
        out.append(reinterpret_cast<const char*>(c->content), len);
    }
    size_t b = out.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = out.find_last_not_of(" \t\r\n");
    return out.substr(b, e - b + 1);
}

std::string attribute(const xmlNode* n, const char* name) {
    for (const xmlAttr* a = n ? n->properties : nullptr; a; a = a->next) {
        if (a->ns || !a->name || std::strcmp(reinterpret_cast<const char*>(a->name), name) != 0) continue;
        return text(reinterpret_cast<const xmlNode*>(a));
    }
    return std::string();
}

std::string lastPart(const std::string& uri, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (uri.compare(0, n, prefix) == 0) return uri.substr(n);
    size_t slash = uri.find_last_of('/');
    return slash == std::string::npos ? uri : uri.substr(slash + 1);
}

// The first name of a multilingual name list, English preferred.
std::string nameOf(const xmlNode* names) {
    std::string first;
    for (const xmlNode* c = names ? names->children : nullptr; c; c = c->next) {
        if (!named(c, "Name")) continue;
        xmlChar* lang = xmlNodeGetLang(c);
        bool en = lang && std::strcmp(reinterpret_cast<const char*>(lang), "en") == 0;
        xmlFree(lang);
        if (en) return text(c);
        if (first.empty()) first = text(c);
    }
    return first;
}

// Every element counted (the depth libxml2 already bounds), every Id unique and known to
// the document so that a reference "#id" finds exactly one element.
bool walk(xmlDoc* doc, xmlNode* root, std::string& reason) {
    size_t count = 0;
    xmlNode* n = root;
    while (n) {
        if (n->type == XML_ELEMENT_NODE) {
            if (++count > kMaxElements) {
                reason = "die Liste hat zu viele Elemente";
                return false;
            }
            for (xmlAttr* a = n->properties; a; a = a->next) {
                if (a->ns || !a->name || std::strcmp(reinterpret_cast<const char*>(a->name), "Id") != 0) continue;
                xmlChar* v = xmlNodeListGetString(doc, a->children, 1);
                bool fine = v && xmlGetID(doc, v) == nullptr && xmlAddID(nullptr, doc, v, a) != nullptr;
                xmlFree(v);
                if (!fine) {
                    reason = "ein Id-Attribut der Liste ist leer oder doppelt";
                    return false;
                }
            }
        }
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        while (n && n != root && !n->next) n = n->parent;
        if (!n || n == root) break;
        n = n->next;
    }
    return true;
}

// The transforms a trusted list's signature may use: no XPath, no XSLT, no retrieval.
bool allowTransforms(xmlSecDSigCtx* ctx) {
    const xmlSecTransformId reference[] = {
        xmlSecTransformEnvelopedId, xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId,
        xmlSecTransformInclC14N11Id, xmlSecTransformInclC14N11WithCommentsId, xmlSecTransformExclC14NId,
        xmlSecTransformExclC14NWithCommentsId, xmlSecTransformSha1Id, xmlSecTransformSha256Id,
        xmlSecTransformSha384Id, xmlSecTransformSha512Id,
    };
    const xmlSecTransformId signature[] = {
        xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId, xmlSecTransformInclC14N11Id,
        xmlSecTransformInclC14N11WithCommentsId, xmlSecTransformExclC14NId, xmlSecTransformExclC14NWithCommentsId,
        xmlSecTransformRsaSha1Id, xmlSecTransformRsaSha256Id, xmlSecTransformRsaSha384Id, xmlSecTransformRsaSha512Id,
        xmlSecTransformEcdsaSha1Id, xmlSecTransformEcdsaSha256Id, xmlSecTransformEcdsaSha384Id,
        xmlSecTransformEcdsaSha512Id,
    };
    for (xmlSecTransformId id : reference)
        if (xmlSecDSigCtxEnableReferenceTransform(ctx, id) < 0) return false;
    for (xmlSecTransformId id : signature)
        if (xmlSecDSigCtxEnableSignatureTransform(ctx, id) < 0) return false;
    const auto local = static_cast<xmlSecTransformUriType>(xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument);
    ctx->enabledReferenceUris = local;
    // The key is given, so KeyInfo is not read; should it ever be, it fetches nothing either.
    ctx->keyInfoReadCtx.retrievalMethodCtx.enabledUris = local;
    ctx->flags |= XMLSEC_DSIG_FLAGS_IGNORE_MANIFESTS;
    return true;
}

// Ordered by how far a check got: the first verified and covered the list.
enum class Check { Valid, Partial, Changed, WrongKey, Broken };

// One signer's try: the signature must verify with its key and one of its references must
// cover the whole list (URI "" or the root's Id).
Check verifyWith(xmlNode* signature, const std::string& rootId, const Bytes& signer) {
    std::unique_ptr<xmlSecDSigCtx, DsigFree> ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx || !allowTransforms(ctx.get()) || signer.empty()) return Check::Broken;
    ctx->signKey = xmlSecCryptoAppKeyLoadMemory(signer.data(), static_cast<xmlSecSize>(signer.size()),
                                                xmlSecKeyDataFormatCertDer, nullptr, nullptr, nullptr);
    if (!ctx->signKey) return Check::Broken;
    int rc = xmlSecDSigCtxVerify(ctx.get(), signature);
    bool referencesFine = true, wholeList = false;
    xmlSecSize refs = xmlSecPtrListGetSize(&ctx->signedInfoReferences);
    for (xmlSecSize i = 0; i < refs; ++i) {
        auto* ref = static_cast<xmlSecDSigReferenceCtx*>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, i));
        if (!ref) continue;
        if (ref->status != xmlSecDSigStatusSucceeded) referencesFine = false;
        std::string uri = ref->uri ? reinterpret_cast<const char*>(ref->uri) : "";
        if (ref->status == xmlSecDSigStatusSucceeded && (uri.empty() || (!rootId.empty() && uri == "#" + rootId)))
            wholeList = true;
    }
    if (rc < 0 && refs == 0) return Check::Broken;
    if (!referencesFine) return Check::Changed;
    if (ctx->status != xmlSecDSigStatusSucceeded) return rc < 0 ? Check::Broken : Check::WrongKey;
    return wholeList ? Check::Valid : Check::Partial;
}

bool readIdentities(const xmlNode* sdi, std::vector<DigitalIdentity>& out) {
    return eachChild(sdi, "DigitalId", kMaxIdentities, [&](const xmlNode* id) {
        DigitalIdentity d;
        if (const xmlNode* c = child(id, "X509Certificate")) {
            d.certificate = base64Decode(text(c));
            const unsigned char* p = d.certificate.data();
            X509* x = d.certificate.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(d.certificate.size()));
            if (x && p == d.certificate.data() + d.certificate.size()) {
                d.parsed.reset(x, X509_free);
                d.subjectHash = X509_NAME_hash_ex(X509_get_subject_name(x), nullptr, nullptr, nullptr);
            } else {
                X509_free(x);
            }
        }
        if (const xmlNode* c = child(id, "X509SKI")) d.ski = base64Decode(text(c));
        if (const xmlNode* c = child(id, "X509SubjectName")) d.subjectName = text(c);
        if (!d.certificate.empty() || !d.ski.empty() || !d.subjectName.empty()) out.push_back(std::move(d));
    });
}

// The OIDs under a parent, each in an Identifier (possibly written as "urn:oid:…"). Too
// many make the criteria unknown: a shortened set would be met more easily.
std::vector<std::string> identifiers(const xmlNode* parent, const char* item, Criteria& criteria) {
    std::vector<std::string> out;
    if (!eachChild(parent, item, kMaxIdentities, [&](const xmlNode* p) {
            const xmlNode* id = child(p, "Identifier");
            std::string oid = text(id ? id : p);
            if (oid.compare(0, 8, "urn:oid:") == 0) oid = oid.substr(8);
            out.push_back(oid);
        }))
        criteria.unknown = true;
    return out;
}

bool readCriteria(const xmlNode* list, Criteria& out, size_t depth) {
    if (depth > kMaxCriteriaDepth) return false;
    std::string a = attribute(list, "assert");
    if (a == "all") out.assert = Criteria::Assert::All;
    else if (a == "atLeastOne") out.assert = Criteria::Assert::AtLeastOne;
    else if (a == "none") out.assert = Criteria::Assert::None;
    else out.unknown = true;
    size_t count = 0;
    bool fine = true;
    for (const xmlNode* c = list->children; c && fine; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (++count > kMaxIdentities) return false;
        if (named(c, "KeyUsage")) {
            std::vector<std::pair<std::string, bool>> bits;
            if (!eachChild(c, "KeyUsageBit", 16, [&](const xmlNode* b) {
                    std::string v = text(b);
                    if (v != "true" && v != "false") out.unknown = true;
                    bits.emplace_back(attribute(b, "name"), v == "true");
                }))
                out.unknown = true;
            out.keyUsages.push_back(std::move(bits));
        } else if (named(c, "PolicySet")) {
            out.policySets.push_back(identifiers(c, "PolicyIdentifier", out));
        } else if (named(c, "CriteriaList")) {
            out.nested.emplace_back();
            fine = readCriteria(c, out.nested.back(), depth + 1);
        } else if (named(c, "otherCriteriaList")) {
            for (const xmlNode* o = c->children; o; o = o->next) {
                if (o->type != XML_ELEMENT_NODE) continue;
                if (named(o, "ExtendedKeyUsage")) out.extendedKeyUsages.push_back(identifiers(o, "KeyPurposeId", out));
                else if (named(o, "CertSubjectDNAttribute")) out.subjectAttributes.push_back(identifiers(o, "AttributeOID", out));
                else out.unknown = true;
            }
        } else if (!named(c, "Description")) {
            out.unknown = true;
        }
    }
    return fine;
}

bool readExtensions(const xmlNode* exts, ServiceState& s) {
    bool fine = true;
    bool within = eachChild(exts, "Extension", kMaxIdentities, [&](const xmlNode* ext) {
        bool known = false;
        if (const xmlNode* q = child(ext, "Qualifications")) {
            known = true;
            if (!eachChild(q, "QualificationElement", kMaxIdentities, [&](const xmlNode* el) {
                    QualificationElement e;
                    if (!eachChild(child(el, "Qualifiers"), "Qualifier", kMaxIdentities, [&](const xmlNode* one) {
                            e.qualifiers.push_back(lastPart(attribute(one, "uri"), kSvcInfoExtPrefix));
                        }))
                        fine = false;
                    const xmlNode* crit = child(el, "CriteriaList");
                    if (!crit) e.criteria.unknown = true;
                    else if (!readCriteria(crit, e.criteria, 0)) fine = false;
                    s.qualifications.push_back(std::move(e));
                }))
                fine = false;
        }
        if (const xmlNode* info = child(ext, "AdditionalServiceInformation")) {
            known = true;
            s.additionalInformation.push_back(lastPart(text(child(info, "URI")), kSvcInfoExtPrefix));
        }
        // Extensions that say nothing about qualification; known, so never "unknown critical".
        if (child(ext, "TakenOverBy") || child(ext, "ExpiredCertsRevocationInfo")) known = true;
        if (!known && attribute(ext, "Critical") == "true") s.unknownCritical = true;
    });
    return fine && within;
}

bool readState(const xmlNode* n, ServiceState& s, std::string& reason) {
    s.type = text(child(n, "ServiceTypeIdentifier"));
    s.name = nameOf(child(n, "ServiceName"));
    s.status = lastPart(text(child(n, "ServiceStatus")), kStatusPrefix);
    if (s.type.empty() || s.status.empty() || !parseDateTime(text(child(n, "StatusStartingTime")), s.since)) {
        reason = "ein Dienst der Liste hat keinen Typ, keinen Status oder keinen Beginn";
        return false;
    }
    if (!readIdentities(child(n, "ServiceDigitalIdentity"), s.identities) ||
        !readExtensions(child(n, "ServiceInformationExtensions"), s)) {
        reason = "ein Dienst der Liste ist zu groß oder zu tief verschachtelt";
        return false;
    }
    return true;
}

bool readServices(const xmlNode* root, List& list, std::string& reason) {
    bool fine = true;
    auto tooMany = [&] {
        reason = "die Liste hat zu viele Dienste";
        fine = false;
    };
    if (!eachChild(child(root, "TrustServiceProviderList"), "TrustServiceProvider", kMaxServices, [&](const xmlNode* tsp) {
            if (!fine) return;
            std::string provider = nameOf(child(child(tsp, "TSPInformation"), "TSPName"));
            if (!eachChild(child(tsp, "TSPServices"), "TSPService", kMaxServices, [&](const xmlNode* svc) {
                    if (!fine) return;
                    if (list.services.size() >= kMaxServices) return tooMany();
                    Service s;
                    s.provider = provider;
                    if (!readState(child(svc, "ServiceInformation"), s.current, reason)) {
                        fine = false;
                        return;
                    }
                    if (!eachChild(child(svc, "ServiceHistory"), "ServiceHistoryInstance", kMaxHistory,
                                   [&](const xmlNode* h) {
                                       ServiceState st;
                                       if (fine && !readState(h, st, reason)) fine = false;
                                       s.history.push_back(std::move(st));
                                   }))
                        return tooMany();
                    list.services.push_back(std::move(s));
                }))
                tooMany();
        }))
        tooMany();
    return fine;
}

bool readPointers(const xmlNode* info, List& list, std::string& reason) {
    bool fine = true;
    bool within = eachChild(child(info, "PointersToOtherTSL"), "OtherTSLPointer", kMaxPointers, [&](const xmlNode* p) {
        Pointer ptr;
        ptr.location = text(child(p, "TSLLocation"));
        std::vector<DigitalIdentity> ids;
        if (!eachChild(child(p, "ServiceDigitalIdentities"), "ServiceDigitalIdentity", kMaxSigners,
                       [&](const xmlNode* sdi) { fine = readIdentities(sdi, ids) && fine; }))
            fine = false;
        for (auto& d : ids)
            if (!d.certificate.empty() && ptr.signers.size() < kMaxSigners) ptr.signers.push_back(std::move(d.certificate));
        eachChild(child(p, "AdditionalInformation"), "OtherInformation", kMaxIdentities, [&](const xmlNode* o) {
            if (const xmlNode* t = child(o, "SchemeTerritory")) ptr.territory = text(t);
            if (const xmlNode* t = child(o, "TSLType")) ptr.type = text(t);
        });
        list.pointers.push_back(std::move(ptr));
    });
    if (!fine || !within) reason = "die Liste verweist auf zu viele Listen oder Unterzeichner";
    return fine && within;
}

} // namespace

const ServiceState* Service::at(int64_t t) const {
    const ServiceState* best = current.since <= t ? &current : nullptr;
    for (const ServiceState& h : history)
        if (h.since <= t && (!best || h.since > best->since)) best = &h;
    return best;
}

bool parseDateTime(const std::string& s, int64_t& out) {
    // YYYY-MM-DDTHH:MM:SS[.f+](Z|(+|-)HH:MM)
    auto digits = [&](size_t at, size_t n, int& v) {
        if (at + n > s.size()) return false;
        v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
            v = v * 10 + (s[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, se;
    if (s.size() < 20 || !digits(0, 4, y) || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' || !digits(8, 2, d) ||
        s[10] != 'T' || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi) || s[16] != ':' || !digits(17, 2, se))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 24 || mi > 59 || se > 60) return false;
    size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        ++at;
        size_t start = at;
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])) && at - start < 12) ++at;
        if (at == start) return false;
    }
    int64_t offset = 0;
    if (at < s.size() && s[at] == 'Z') {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        int oh, om;
        if (!digits(at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(at + 4, 2, om) || oh > 14 || om > 59)
            return false;
        offset = (oh * 3600 + om * 60) * (s[at] == '+' ? 1 : -1);
        at += 6;
    } else {
        return false;
    }
    if (at != s.size()) return false;
    out = Tarvik::utcSeconds(y, mo, d, h, mi, se) - offset;
    return true;
}

bool initialise() { return setUpOnce(); }

std::string Pointer::fileName() const {
    size_t slash = location.find_last_of('/');
    std::string name = slash == std::string::npos ? location : location.substr(slash + 1);
    if (name.empty() || name.size() > 255 || name[0] == '.' ||
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") != std::string::npos)
        return std::string();
    return name;
}

ReadResult read(const unsigned char* data, size_t size, const std::vector<Bytes>& signers, int64_t now) {
    ReadResult r;
    if (!setUpOnce()) {
        r.reason = "die XML-Signaturprüfung ist nicht verfügbar";
        return r;
    }
    if (!data || size == 0 || size > kMaxListBytes) {
        r.reason = "die Liste ist leer oder zu groß";
        return r;
    }
    // No network, no entities, no DTD: a list is plain data. Refused before parsing where
    // it can be seen, so no entity is ever declared; after parsing in any other encoding.
    static const char kDoctype[] = "<!DOCTYPE";
    if (memmem(data, size, kDoctype, sizeof kDoctype - 1)) {
        r.reason = "die Liste enthält eine DTD";
        return r;
    }
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(reinterpret_cast<const char*>(data), static_cast<int>(size),
                                                       "trusted-list.xml", nullptr,
                                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        r.reason = "die Liste ist kein wohlgeformtes XML";
        return r;
    }
    if (doc->intSubset || doc->extSubset) {
        r.reason = "die Liste enthält eine DTD";
        return r;
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!named(root, "TrustServiceStatusList") || !inNs(root, kTslNs)) {
        r.reason = "das Dokument ist keine Vertrauensliste (TrustServiceStatusList)";
        return r;
    }
    if (!walk(doc.get(), root, r.reason)) return r;

    // The signature: exactly one, a child of the list itself.
    xmlNode* signature = nullptr;
    for (xmlNode* c = root->children; c; c = c->next) {
        if (!named(c, "Signature") || !inNs(c, kDsigNs)) continue;
        if (signature) {
            r.reason = "die Liste trägt mehr als eine Signatur";
            return r;
        }
        signature = c;
    }
    if (!signature) {
        r.reason = "die Liste ist nicht signiert";
        return r;
    }
    if (signers.empty()) {
        r.reason = "kein Unterzeichnerzertifikat für die Liste angegeben";
        return r;
    }
    // Only the list itself may be signed: a reference elsewhere is refused before xmlsec
    // would even decline to fetch it.
    bool outside = false;
    eachChild(child(signature, "SignedInfo"), "Reference", kMaxSigners, [&](const xmlNode* ref) {
        std::string uri = attribute(ref, "URI");
        if (!uri.empty() && uri[0] != '#') outside = true;
    });
    if (outside) {
        r.reason = "die Signatur der Liste verweist auf Daten außerhalb der Liste";
        return r;
    }
    std::string rootId = attribute(root, "Id");
    Check best = Check::Broken;
    for (size_t i = 0; i < signers.size() && i < kMaxSigners && best != Check::Valid; ++i) {
        Check c = verifyWith(signature, rootId, signers[i]);
        // With several signers, the answer that got furthest.
        if (static_cast<int>(c) < static_cast<int>(best)) best = c;
    }
    if (kReadUnsigned) best = Check::Valid;
    switch (best) {
    case Check::Valid: break;
    case Check::WrongKey: r.reason = "die Liste ist nicht mit dem Schlüssel des angegebenen Unterzeichners signiert"; return r;
    case Check::Changed: r.reason = "die Liste wurde nach dem Signieren verändert"; return r;
    case Check::Partial: r.reason = "die Signatur deckt nicht die ganze Liste"; return r;
    case Check::Broken: r.reason = "die Signatur der Liste ist unlesbar oder nutzt ein nicht zugelassenes Verfahren"; return r;
    }

    List& list = r.list;
    const xmlNode* info = child(root, "SchemeInformation");
    list.type = text(child(info, "TSLType"));
    list.territory = text(child(info, "SchemeTerritory"));
    std::string seq = text(child(info, "TSLSequenceNumber"));
    if (!seq.empty() && seq.size() < 19 && seq.find_first_not_of("0123456789") == std::string::npos)
        list.sequence = std::stoull(seq);
    if (!parseDateTime(text(child(info, "ListIssueDateTime")), list.issued)) {
        r.reason = "die Liste nennt kein Ausgabedatum (ListIssueDateTime)";
        return r;
    }
    const xmlNode* next = child(info, "NextUpdate");
    std::string nextText = text(child(next, "dateTime"));
    if (!nextText.empty() && !parseDateTime(nextText, list.nextUpdate)) {
        r.reason = "das Datum der nächsten Aktualisierung (NextUpdate) ist unlesbar";
        return r;
    }
    if (nextText.empty()) {
        r.reason = "die Liste ist geschlossen (kein NextUpdate)";
        return r;
    }
    if (list.nextUpdate <= now) {
        r.reason = "die Liste ist abgelaufen (NextUpdate " + nextText + ")";
        return r;
    }
    // An hour's grace for the issuer's clock.
    if (list.issued > now + 3600) {
        r.reason = "die Liste ist erst in der Zukunft ausgegeben (ListIssueDateTime)";
        return r;
    }
    if (!readPointers(info, list, r.reason) || !readServices(root, list, r.reason)) return r;
    r.ok = true;
    return r;
}

} // namespace tl
} // namespace Tarvik
