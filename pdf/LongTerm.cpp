#include "pdf/LongTerm.h"

#include "cms/Signature.h"
#include "pdf/PdfTools.h"
#include "pdf/PdfUpdate.h"
#include "pdf/RawPdf.h"
#include "pdf/SignatureFields.h"
#include "support/Format.h"
#include "support/Log.h"
#include "token/Digest.h"

#include <openssl/asn1.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <set>

namespace Tarvik::qseal {

namespace {

using namespace edit;
using syntax::Kind;
using syntax::Value;
using Tarvik::fmt;

struct Ref {
    int64_t number = 0;
    int32_t generation = 0;
    bool operator<(const Ref& o) const { return number != o.number ? number < o.number : generation < o.generation; }
};

std::string refText(const Ref& r) { return fmt("%lld %d R", static_cast<long long>(r.number), r.generation); }

std::string refList(const std::vector<Ref>& refs) {
    std::string out = "[";
    for (size_t i = 0; i < refs.size(); ++i) out += (i ? " " : "") + refText(refs[i]);
    return out + "]";
}

// Records the refusal as raw's failure, found at at; no raw: the material is refused.
int32_t dssRefused(const rawPdf* raw, int64_t at, const std::string& why) {
    theLog << logError << "LongTerm: the document's /DSS " << why << logEnd;
    return raw ? raw->fail(PDFDSS_ERROR, at, "the document's /DSS " + why) : PDFDSS_ERROR;
}

// The three kinds of material, by their names in the /DSS and in a /VRI entry.
struct KindNames {
    const char* dss;
    const char* vri;
};
constexpr KindNames kKinds[3] = {{"Certs", "Cert"}, {"OCSPs", "OCSP"}, {"CRLs", "CRL"}};

// References read from one /DSS at most, its /VRI entries' included: arrays that many
// entries share are read again for each.
constexpr size_t kMaxDssRefs = 10 * kMaxDssEntries;
// The new /DSS's text at most.
constexpr size_t kMaxDssText = INT32_MAX / 4;

// What a /VRI entry's dictionary holds.
struct VriContent {
    std::vector<std::string> others;  // entries other than /Cert, /OCSP, /CRL, as written
    std::vector<Ref> refs[3];
};

// One entry of an existing /VRI.
struct VriEntry {
    std::string name;     // the key, "#xx" decoded
    std::string keyText;  // the key as written
    std::string text;     // key and value as written
    std::shared_ptr<const VriContent> content;  // shared by entries naming one object
};

// What an existing /DSS holds.
struct Dss {
    std::vector<std::string> others;  // entries other than the arrays and /VRI, as written
    std::vector<Ref> refs[3];
    std::vector<std::pair<Ref, Bytes>> streams[3];  // each stream once, decoded
    bool hasVri = false;
    std::vector<VriEntry> vri;
    size_t refsRead = 0;
};

// A value that must be a dictionary as every reader reads it: written in place, or a
// reference to an object that is no stream. holder keeps the object's text.
// owner holds v's text.
int32_t dictionaryAt(const rawPdf& raw, const Parsed& owner, const Value& v, const std::string& what, Parsed& holder,
                     Value& out) {
    out = v;
    const Parsed* in = &owner;
    if (v.kind == Kind::Ref) {
        if (!readParsed(&raw, v.number, holder))
            return dssRefused(&raw, holder.object >= 0 ? holder.object : owner.place(v.begin), what + " is no dictionary object");
        out = holder.v;
        in = &holder;
    }
    if (out.kind != Kind::Dict) return dssRefused(&raw, in->place(out.begin), what + " is no dictionary");
    return dictStatus(raw, *in, out);
}

// An array of references, written in place or as an object of its own.
int32_t refArray(const rawPdf& raw, const Parsed& owner, const Value& v, const std::string& what, std::vector<Ref>& out,
                 size_t& refsRead) {
    Parsed holder;
    Value arr = v;
    const Parsed* in = &owner;
    if (v.kind == Kind::Ref) {
        if (!readParsed(&raw, v.number, holder))
            return dssRefused(&raw, holder.object >= 0 ? holder.object : owner.place(v.begin), what + " is no array object");
        arr = holder.v;
        in = &holder;
        if (!plainValues(arr)) {
            theLog << logError << "LongTerm: " << what << " holds something that is no PDF value" << logEnd;
            return raw.fail(PDFSYNTAX_ERROR, holder.object, what + " holds something that is no PDF value");
        }
    }
    std::vector<Value> items;
    if (arr.kind != Kind::Array) return dssRefused(&raw, in->place(arr.begin), what + " is no array");
    if (!syntax::elements(arr, items)) return raw.fail(PDFSYNTAX_ERROR, in->place(arr.begin), what + " is damaged");
    if (items.size() > kMaxDssEntries)
        return dssRefused(&raw, in->place(arr.begin), what + " holds more than " + std::to_string(kMaxDssEntries) + " entries");
    refsRead += items.size();
    if (refsRead > kMaxDssRefs)
        return dssRefused(&raw, in->place(arr.begin), "holds more than " + std::to_string(kMaxDssRefs) + " references");
    for (const Value& i : items) {
        if (i.kind != Kind::Ref)
            return dssRefused(&raw, in->place(i.begin), what + " holds " + i.text().substr(0, 40) + ", no reference");
        out.push_back({i.number, i.generation});
    }
    return 0;
}

// A stream the /DSS names, decoded.
// namedAt: where the array naming it stands.
int32_t streamData(const rawPdf& raw, const Ref& r, int64_t namedAt, Bytes& out) {
    Parsed s;
    int32_t generation = 0;
    bool stream = false;
    s.object = raw.objectAt(r.number);
    if (r.number <= 0 || r.number > INT32_MAX ||
        !raw.readObjectValue(static_cast<int32_t>(r.number), s.text, &generation, &stream, &s.at) || !stream)
        return dssRefused(&raw, s.object >= 0 ? s.object : namedAt,
                          fmt("names object %lld, which is no stream", static_cast<long long>(r.number)));
    if (generation != r.generation) {
        theLog << logError << "LongTerm: the /DSS names object " << r.number << " in another generation" << logEnd;
        return raw.fail(PDFREFERENCE_ERROR, namedAt, "the /DSS names another generation of object " + std::to_string(r.number));
    }
    // Filters and lengths read as every reader reads them.
    const char* p = s.text.data();
    Value d;
    if (!syntax::readValue(p, s.text.data() + s.text.size(), d) || d.kind != Kind::Dict)
        return raw.fail(PDFSYNTAX_ERROR, s.object, "the dictionary of a /DSS stream is damaged");
    if (int32_t st = dictStatus(raw, s, d); st != 0) return st;
    std::string decoded;
    if (int32_t st = raw.readStreamData(static_cast<int32_t>(r.number), decoded); st != 0) {
        theLog << logError << "LongTerm: stream " << r.number << " of the /DSS does not decode" << logEnd;
        return raw.fail(st, s.object, "stream " + std::to_string(r.number) + " of the /DSS does not decode");
    }
    out.assign(decoded.begin(), decoded.end());
    return 0;
}

std::string entryText(const syntax::Entry& e) { return e.key.text() + " " + e.value.text(); }

int32_t readVri(const rawPdf& raw, const Parsed& owner, const Value& v, Dss& dss) {
    Parsed holder;
    Value vri;
    if (int32_t st = dictionaryAt(raw, owner, v, "/VRI", holder, vri); st != 0) return st;
    const Parsed& in = v.kind == Kind::Ref ? holder : owner;
    std::vector<syntax::Entry> es;
    if (!syntax::entries(vri, es)) return raw.fail(PDFSYNTAX_ERROR, in.place(vri.begin), "/VRI is damaged");
    if (es.size() > kMaxDssEntries)
        return dssRefused(&raw, in.place(vri.begin), "/VRI holds more than " + std::to_string(kMaxDssEntries) + " entries");
    // An object that many entries name is read once.
    std::map<int64_t, std::shared_ptr<const VriContent>> byObject;
    for (const syntax::Entry& e : es) {
        VriEntry entry;
        entry.name = syntax::nameText(e.key);
        entry.keyText = e.key.text();
        entry.text = entryText(e);
        if (e.value.kind == Kind::Ref) {
            auto it = byObject.find(e.value.number);
            if (it != byObject.end()) {
                entry.content = it->second;
                dss.vri.push_back(std::move(entry));
                continue;
            }
        }
        const std::string what = "/VRI entry /" + entry.name.substr(0, 60);
        Parsed entryHolder;
        Value d;
        if (int32_t st = dictionaryAt(raw, in, e.value, what, entryHolder, d); st != 0) return st;
        const Parsed& entryIn = e.value.kind == Kind::Ref ? entryHolder : in;
        std::vector<syntax::Entry> fields;
        if (!syntax::entries(d, fields)) return raw.fail(PDFSYNTAX_ERROR, entryIn.place(d.begin), what + " is damaged");
        auto content = std::make_shared<VriContent>();
        for (const syntax::Entry& f : fields) {
            int k = 0;
            while (k < 3 && !syntax::nameIs(f.key, kKinds[k].vri)) ++k;
            if (k == 3) {
                content->others.push_back(entryText(f));
                continue;
            }
            if (int32_t st = refArray(raw, entryIn, f.value, what + ": /" + kKinds[k].vri, content->refs[k], dss.refsRead);
                st != 0)
                return st;
        }
        entry.content = content;
        if (e.value.kind == Kind::Ref) byObject.emplace(e.value.number, content);
        dss.vri.push_back(std::move(entry));
    }
    return 0;
}

// The /DSS the catalog names, read whole; none is an empty one.
int32_t readDss(const rawPdf& raw, const Parsed& cat, Dss& dss) {
    Value v;
    if (!syntax::lookup(cat.v, "DSS", v) || v.kind == Kind::Null) return 0;
    Parsed holder;
    Value d;
    if (int32_t st = dictionaryAt(raw, cat, v, "itself", holder, d); st != 0) return st;
    const Parsed& in = v.kind == Kind::Ref ? holder : cat;
    std::vector<syntax::Entry> es;
    if (!syntax::entries(d, es)) return raw.fail(PDFSYNTAX_ERROR, in.place(d.begin), "the /DSS is damaged");
    for (const syntax::Entry& e : es) {
        if (syntax::nameIs(e.key, "VRI")) {
            dss.hasVri = true;
            if (int32_t st = readVri(raw, in, e.value, dss); st != 0) return st;
            continue;
        }
        int k = 0;
        while (k < 3 && !syntax::nameIs(e.key, kKinds[k].dss)) ++k;
        if (k == 3) {
            dss.others.push_back(entryText(e));
            continue;
        }
        if (int32_t st = refArray(raw, in, e.value, std::string("/") + kKinds[k].dss, dss.refs[k], dss.refsRead); st != 0)
            return st;
        // Each stream decoded once, however often the array names it.
        std::set<Ref> seen;
        for (const Ref& r : dss.refs[k]) {
            if (!seen.insert(r).second) continue;
            Bytes b;
            if (int32_t st = streamData(raw, r, in.place(e.value.begin), b); st != 0) return st;
            dss.streams[k].emplace_back(r, std::move(b));
        }
    }
    return 0;
}

// The document as every reader reads it, or why not.
int32_t checkedDocument(rawPdf& raw) {
    int32_t st = raw.parseXref();
    if (st == 0 && raw.encrypted()) {
        theLog << logError << "LongTerm: the document is encrypted" << logEnd;
        st = raw.fail(PDFENCRYPTED_ERROR, raw.encryptionAt(), "the document is encrypted");
    }
    if (st == 0) st = raw.checkEntries();
    return st;
}

int32_t readCatalog(const rawPdf& raw, Parsed& cat) {
    if (!readParsed(&raw, raw.rootNumber(), cat) || cat.v.kind != Kind::Dict) {
        theLog << logError << "LongTerm: the catalog cannot be read" << logEnd;
        return raw.fail(PDFSYNTAX_ERROR, cat.object, "the catalog cannot be read whole");
    }
    return dictStatus(raw, cat, cat.v);
}

bool isVriKey(const std::string& k) {
    if (k.size() != 40) return false;
    for (char c : k)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

int32_t checkMaterial(const DssMaterial& m) {
    const std::vector<Bytes>* lists[3] = {&m.certs, &m.ocsps, &m.crls};
    for (const auto* l : lists) {
        if (l->size() > kMaxDssEntries) return dssRefused(nullptr, -1, "would get more than " + std::to_string(kMaxDssEntries) + " entries");
        for (const Bytes& b : *l)
            if (b.empty()) return dssRefused(nullptr, -1, "would get an empty entry");
    }
    if (m.vri.size() > kMaxDssEntries) return dssRefused(nullptr, -1, "would get too many /VRI entries");
    for (const DssMaterial::Vri& v : m.vri) {
        if (!isVriKey(v.key)) return dssRefused(nullptr, -1, "would get the /VRI key \"" + v.key.substr(0, 60) + "\", no SHA-1 in hexadecimal");
        const std::vector<size_t>* idx[3] = {&v.certs, &v.ocsps, &v.crls};
        for (int k = 0; k < 3; ++k)
            for (size_t i : *idx[k])
                if (i >= lists[k]->size()) return dssRefused(nullptr, -1, "would get a /VRI entry naming material that is not given");
    }
    return 0;
}

std::string streamObject(int32_t n, const Bytes& der) {
    std::string s = fmt("%d 0 obj\n<</Length %zu>>stream\r\n", n, der.size());
    s.append(der.begin(), der.end());
    return s + "\r\nendstream\r\nendobj\r\n";
}

std::string vriEntryText(const std::string& keyText, const std::vector<std::string>& others, const std::vector<Ref> refs[3]) {
    std::string s = keyText + "<<";
    for (const std::string& o : others) s += o + " ";
    for (int k = 0; k < 3; ++k)
        if (!refs[k].empty()) s += std::string("/") + kKinds[k].vri + refList(refs[k]);
    return s + ">>";
}

// The update for a document read whole: its bytes, or a status; empty bytes when nothing is new.
int32_t buildDss(const rawPdf& raw, const DssMaterial& m, std::string& update, size_t expected[3]) {
    Parsed cat;
    if (int32_t st = readCatalog(raw, cat); st != 0) return st;
    Dss dss;
    if (int32_t st = readDss(raw, cat, dss); st != 0) return st;

    size_t bytes = 4096;
    const std::vector<Bytes>* lists[3] = {&m.certs, &m.ocsps, &m.crls};
    for (const auto* l : lists)
        for (const Bytes& b : *l) {
            if (b.size() > static_cast<size_t>(INT32_MAX) - bytes) return PDFOFFSET_ERROR;
            bytes += b.size() + 64;
        }
    const int64_t highest = raw.highestUsedNumber();
    pdfUpdate upd(raw, static_cast<int32_t>(std::min<size_t>(bytes, INT32_MAX)), highest + 1);
    if (!upd.numbersFit()) return PDFOBJNUM_ERROR;

    // Each DER once: what the /DSS holds already is named by its reference.
    bool changed = false;
    std::vector<Ref> placed[3];
    for (int k = 0; k < 3; ++k) {
        std::map<Bytes, Ref> have;
        for (const auto& [r, data] : dss.streams[k]) have.emplace(data, r);
        for (const Bytes& der : *lists[k]) {
            auto it = have.find(der);
            if (it == have.end()) {
                const int32_t n = upd.nextNumber();
                if (int32_t st = upd.addNewObject(streamObject(n, der), n); st != 0) return st;
                it = have.emplace(der, Ref{n, 0}).first;
                dss.refs[k].push_back(it->second);
                changed = true;
            }
            placed[k].push_back(it->second);
        }
        expected[k] = dss.refs[k].size();
    }

    // /VRI: entries named again keep what they held and gain the new references; each
    // key is merged once, however often the material names it.
    std::map<std::string, std::vector<const DssMaterial::Vri*>> wanted;
    for (const DssMaterial::Vri& v : m.vri) wanted[v.key].push_back(&v);
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < dss.vri.size(); ++i) byName.emplace(dss.vri[i].name, i);
    std::vector<bool> rewritten(dss.vri.size(), false);
    for (const auto& [key, list] : wanted) {
        auto it = byName.find(key);
        if (it == byName.end()) {
            VriEntry e;
            e.name = key;
            e.keyText = "/" + key;
            it = byName.emplace(key, dss.vri.size()).first;
            dss.vri.push_back(std::move(e));
            rewritten.push_back(true);
            changed = true;
        }
        VriEntry& e = dss.vri[it->second];
        auto merged = e.content ? std::make_shared<VriContent>(*e.content) : std::make_shared<VriContent>();
        bool grew = false;
        for (int k = 0; k < 3; ++k) {
            std::set<Ref> present(merged->refs[k].begin(), merged->refs[k].end());
            for (const DssMaterial::Vri* v : list)
                for (size_t i : k == 0 ? v->certs : k == 1 ? v->ocsps : v->crls)
                    if (present.insert(placed[k][i]).second) {
                        merged->refs[k].push_back(placed[k][i]);
                        grew = true;
                    }
        }
        if (grew || !e.content) {
            e.content = merged;
            rewritten[it->second] = true;
            changed = true;
        }
    }
    if (!changed) {
        theLog << logMessage << "LongTerm: the /DSS holds all of the material already" << logEnd;
        return 0;
    }

    std::string d = "<<";
    for (const std::string& o : dss.others) d += o + " ";
    for (int k = 0; k < 3; ++k)
        if (!dss.refs[k].empty()) d += std::string("/") + kKinds[k].dss + refList(dss.refs[k]);
    if (dss.hasVri || !dss.vri.empty()) {
        d += "/VRI<<";
        for (size_t i = 0; i < dss.vri.size(); ++i) {
            const VriEntry& e = dss.vri[i];
            d += (rewritten[i] ? vriEntryText(e.keyText, e.content->others, e.content->refs) : e.text) + " ";
            if (d.size() > kMaxDssText) {
                theLog << logError << "LongTerm: the new /DSS would not fit the file" << logEnd;
                return PDFOFFSET_ERROR;
            }
        }
        d += ">>";
    }
    d += ">>";
    const int32_t dssNum = upd.nextNumber();
    if (int32_t st = upd.addNewObject(objectText(dssNum, 0, d), dssNum); st != 0) return st;

    // The catalog names the new /DSS; the old one stays as it was.
    std::vector<Splice> edits;
    Value old;
    const std::string r = fmt("%d 0 R", dssNum);
    if (syntax::lookup(cat.v, "DSS", old) && old.begin)
        edits.push_back({static_cast<size_t>(old.begin - cat.text.data()), static_cast<size_t>(old.end - cat.text.data()), r});
    else {
        const size_t open = static_cast<size_t>(cat.v.begin - cat.text.data()) + 2;
        edits.push_back({open, open, "/DSS " + r});
    }
    const int32_t root = raw.rootNumber();
    const int32_t rootGen = std::max(raw.generationOf(root), 0);
    if (int32_t st = upd.addReplacedObject(objectText(root, rootGen, applySplices(cat.text, edits)), root, rootGen); st != 0)
        return st;
    if (int32_t st = upd.finishUpdate(); st != 0) return st;
    update.assign(upd.buffer(), static_cast<size_t>(upd.total()));
    return 0;
}

} // namespace

std::string vriKeyOf(const Bytes& contents) {
    std::vector<unsigned char> d;
    if (contents.empty() || !computeDigest(contents, d, HashSHA1, false)) return std::string();
    return cms::Signature(std::move(d)).toHex();
}

int32_t buildDssUpdate(const unsigned char* pdf, size_t n, bool mapped, const DssMaterial& material, DssUpdate& update,
                       Failure* failure) {
    Failure ignored;
    Failure& why = failure ? *failure : ignored;
    why = Failure();
    update = DssUpdate();
    if (int32_t st = checkMaterial(material); st != 0) return why.record(st, -1, "the validation material is not usable");
    int32_t st;
    try {
        std::unique_ptr<rawPdf> raw = rawPdf::borrow("dss", pdf, n, mapped);
        st = checkedDocument(*raw);
        if (st == 0) st = buildDss(*raw, material, update.bytes, update.expected);
        // What the steps did not place is a fault of the update, not of the document.
        if (st != 0) raw->fail(st, -1, "the /DSS update cannot be made");
        why = raw->failure();
    } catch (const std::bad_alloc&) {
        st = why.record(PDFMEMORY_ERROR, -1, "no memory for the /DSS update");
    }
    if (st != 0) {
        update = DssUpdate();
        theLog << logError << "LongTerm: no /DSS update, status " << st << logEnd;
    }
    return st;
}

int32_t checkDssReadback(const unsigned char* pdf, size_t n, bool mapped, const DssUpdate& update, Failure* failure) {
    // The new file reads back through the same strict reader, holding what was added.
    std::unique_ptr<rawPdf> again = rawPdf::borrow("dss readback", pdf, n, mapped);
    Parsed cat;
    Dss dss;
    bool ok = checkedDocument(*again) == 0 && readCatalog(*again, cat) == 0 && readDss(*again, cat, dss) == 0;
    for (int k = 0; ok && k < 3; ++k) ok = dss.refs[k].size() == update.expected[k];
    if (ok) return 0;
    theLog << logError << "LongTerm: the file with the /DSS update does not read back" << logEnd;
    Failure ignored;
    return (failure ? *failure : ignored).record(PDFREADBACK_ERROR, -1, "the file with the /DSS update does not read back");
}

int32_t appendDss(std::vector<unsigned char>& pdf, const DssMaterial& material, Failure* failure) {
    DssUpdate update;
    int32_t st = buildDssUpdate(pdf.data(), pdf.size(), false, material, update, failure);
    if (st != 0 || update.bytes.empty()) return st;
    const size_t before = pdf.size();
    pdf.insert(pdf.end(), update.bytes.begin(), update.bytes.end());
    st = checkDssReadback(pdf.data(), pdf.size(), false, update, failure);
    if (st != 0) pdf.resize(before);
    return st;
}

int32_t prepareDocumentTimestamp(std::vector<unsigned char>& pdf, int32_t gapBytes, HashResult& result, Failure* failure) {
    pdfTools tools;
    int32_t st = tools.load(pdf, "document timestamp");
    if (st == 0) st = tools.getTimestampHash(gapBytes, result);
    if (st != 0) {
        theLog << logError << "LongTerm: no document timestamp update, status " << st << logEnd;
        if (failure) *failure = tools.failure();
        return st;
    }
    pdf = std::move(result.preparedPdf);
    result.preparedPdf.clear();
    return 0;
}

int32_t longTermInventory(const rawPdf& raw, LongTermInventory& out) {
    out = LongTermInventory();
    if (raw.encrypted()) return raw.fail(PDFENCRYPTED_ERROR, raw.encryptionAt(), "the document is encrypted");
    if (int32_t st = raw.checkEntries(); st != 0) return st;
    Parsed cat;
    if (int32_t st = readCatalog(raw, cat); st != 0) return st;
    Dss dss;
    if (int32_t st = readDss(raw, cat, dss); st != 0) return st;
    std::vector<Bytes>* lists[3] = {&out.certs, &out.ocsps, &out.crls};
    for (int k = 0; k < 3; ++k)
        for (auto& [r, data] : dss.streams[k]) lists[k]->push_back(std::move(data));

    for (const FoundSignature& f : findSignatures(raw)) {
        int64_t r[4];
        std::vector<unsigned char> contents;
        std::string why = readByteRange(f.dict, raw.size(), r);
        if (why.empty()) why = contentsInGap(f, r, contents);
        if (!why.empty()) {
            theLog << logError << "LongTerm: signature \"" << f.field << "\" left out: " << why << logEnd;
            continue;
        }
        LongTermInventory::Sig s;
        s.field = f.field;
        s.subFilter = dictName(f.dict, "SubFilter");
        s.vriKey = vriKeyOf(contents);
        s.signedEnd = r[2] + r[3];
        // The container's own length ends it; the rest is the gap's padding.
        const unsigned char* p = contents.data();
        long len = 0;
        int tag = 0, cls = 0;
        const int ret = ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(std::min<size_t>(contents.size(), LONG_MAX)));
        if (!(ret & 0x80) && ret != 0x21) {
            const size_t header = static_cast<size_t>(p - contents.data());
            if (len >= 0 && static_cast<size_t>(len) <= contents.size() - header)
                s.contents.assign(contents.begin(), contents.begin() + static_cast<long>(header + static_cast<size_t>(len)));
        } else if (ret == 0x21) {
            // BER of indefinite length (NSS writes it): its end-of-contents marks the end, so
            // the padding stays for the parser to stop before.
            s.contents = contents;
        }
        out.signatures.push_back(std::move(s));
    }
    std::stable_sort(out.signatures.begin(), out.signatures.end(),
                     [](const LongTermInventory::Sig& a, const LongTermInventory::Sig& b) { return a.signedEnd < b.signedEnd; });
    return 0;
}

} // namespace Tarvik::qseal
