#include "pdf/Revisions.h"

#include "pdf/ObjectValue.h"
#include "pdf/SignatureFields.h"
#include "support/Format.h"
#include "support/Messages.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace Tarvik::qseal {

namespace {

constexpr size_t kMaxNodes = 100000;
constexpr int kMaxChain = 32;
constexpr size_t kMaxReported = 50;

using syntax::Kind;
using syntax::Value;

// A name as the texts quote it: „name“.
std::string quoted(const std::string& name) { return fmt(tr("\xE2\x80\x9E%s\xE2\x80\x9C"), name.c_str()); }

std::string signatureText(bool timestamp, const std::string& name) {
    return fmt(timestamp ? tr("Dokumentzeitstempel %s") : tr("Signatur %s"), quoted(name).c_str());
}

// A value in one spelling: white space, key order and name escapes do not matter.
std::string canon(const Value& v, int depth = 0) {
    if (depth > syntax::kMaxDepth) return "?";
    switch (v.kind) {
    case Kind::Name: return "/" + syntax::nameText(v);
    case Kind::Integer: return std::to_string(v.number);
    case Kind::Ref: return std::to_string(v.number) + " " + std::to_string(v.generation) + " R";
    case Kind::String:
    case Kind::HexString: return "(" + stringBytes(v) + ")";
    case Kind::Array: {
        std::vector<Value> items;
        std::string out = "[";
        if (syntax::elements(v, items))
            for (const Value& i : items) out += canon(i, depth + 1) + " ";
        return out + "]";
    }
    case Kind::Dict: {
        std::vector<syntax::Entry> es;
        std::map<std::string, std::string> sorted;
        if (syntax::entries(v, es))
            for (const auto& e : es) sorted[syntax::nameText(e.key)] = canon(e.value, depth + 1);
        std::string out = "<<";
        for (const auto& [k, val] : sorted) out += "/" + k + " " + val + " ";
        return out + ">>";
    }
    default: return v.text();
    }
}

std::map<std::string, std::string> entryMap(const Value& dict) {
    std::map<std::string, std::string> out;
    std::vector<syntax::Entry> es;
    if (dict.kind == Kind::Dict && syntax::entries(dict, es))
        for (const auto& e : es) out[syntax::nameText(e.key)] = canon(e.value);
    return out;
}

// Keys whose values differ (added, removed or changed).
std::vector<std::string> changedKeys(const Value& a, const Value& b) {
    const auto ma = entryMap(a), mb = entryMap(b);
    std::vector<std::string> out;
    for (const auto& [k, v] : ma) {
        auto it = mb.find(k);
        if (it == mb.end() || it->second != v) out.push_back(k);
    }
    for (const auto& [k, v] : mb)
        if (!ma.count(k)) out.push_back(k);
    return out;
}

// The numbers a value refers to (bounded in depth and count).
void collectRefs(const Value& v, std::vector<int64_t>& out, int depth = 0) {
    if (depth > syntax::kMaxDepth || out.size() >= kMaxNodes) return;
    if (v.kind == Kind::Ref) {
        out.push_back(v.number);
    } else if (v.kind == Kind::Array) {
        std::vector<Value> items;
        if (syntax::elements(v, items))
            for (const Value& i : items) collectRefs(i, out, depth + 1);
    } else if (v.kind == Kind::Dict) {
        std::vector<syntax::Entry> es;
        if (syntax::entries(v, es))
            for (const auto& e : es) collectRefs(e.value, out, depth + 1);
    }
}

bool isInUse(const std::vector<xrefEntry>& e, int64_t n) {
    return n >= 0 && static_cast<size_t>(n) < e.size() && (e[static_cast<size_t>(n)].type == 'n' || e[static_cast<size_t>(n)].type == 'c');
}

// The /Prev of the cross-reference section at off: 0 none, -1 unreadable. xrefStm: a hybrid
// table's /XRefStm, when asked.
int64_t previousSection(const char* data, int64_t size, int64_t off, int64_t* xrefStm = nullptr) {
    if (off < 0 || off >= size) return -1;
    const char* end = data + size;
    const char* p = data + off;
    if (end - p >= 4 && std::memcmp(p, "xref", 4) == 0) {
        const char* t = nullptr;
        for (const char* q = p; q + 7 <= end; ++q)
            if (std::memcmp(q, "trailer", 7) == 0) {
                t = q + 7;
                break;
            }
        if (!t) return -1;
        p = t;
    } else {
        int64_t num, gen;
        if (!syntax::readObjectHeader(p, end, num, gen)) return -1;
    }
    p = syntax::skipWhite(p, end);
    Value dict, prev, stm;
    if (!syntax::readValue(p, end, dict) || dict.kind != Kind::Dict) return -1;
    if (xrefStm && syntax::lookup(dict, "XRefStm", stm) && stm.kind == Kind::Integer) *xrefStm = stm.number;
    if (!syntax::lookup(dict, "Prev", prev)) return 0;
    return prev.kind == Kind::Integer && prev.number >= 0 ? prev.number : -1;
}

// The file's newest cross-reference chain leads back to the signed revision through
// sections that all lie after it, and the file ends with "%%EOF".
bool onlyIncrementalUpdates(const rawPdf& whole, const rawPdf& signedPart, int64_t signedEnd, FinalWidgets& shared) {
    const std::vector<int64_t>& sections = shared.sections(whole);
    const int64_t target = signedPart.startxref();
    for (size_t i = 0; i < sections.size(); ++i) {
        if (sections[i] == target) return i > 0;
        if (sections[i] < signedEnd) return false;
    }
    return false;
}

// The object streams some entry lies in, and the cross-reference streams a section offset names.
void structureOf(const rawPdf& doc, std::set<int64_t>& known, FinalWidgets& shared) {
    known.insert(-1);
    const auto& e = doc.entries();
    for (const xrefEntry& x : e)
        if (x.type == 'c') known.insert(x.offset);
    std::set<int64_t> offsets;
    for (int64_t off = doc.startxref(); off > 0 && offsets.size() < 10000 && offsets.insert(off).second;) {
        int64_t stream = 0;
        off = shared.previous(doc, off, stream);
        if (stream > 0) offsets.insert(stream);
    }
    for (size_t i = 1; i < e.size(); ++i)
        if (e[i].type == 'n' && offsets.count(e[i].offset)) known.insert(static_cast<int64_t>(i));
}

// What each object of the signed revision is, to name a change and to know what may change.
struct Roles {
    int64_t root = -1, form = -1, fieldsArray = -1, info = -1;
    std::map<int64_t, int> pages, annotsArrays, contents, resources;  // object -> page (from 1)
    std::map<int64_t, std::string> fields;                            // field object -> full name
    std::set<int64_t> sigFields;
    int docMdp = 0;  // the certification's /P; 0 none
};

// Objects of one revision read through the cache shared by a document's analyses.
struct CachedReader {
    FinalWidgets& cache;
    const rawPdf& raw;
    ObjectStore store;  // what the cache does not hold
    const ObjectValue* get(int64_t n, bool* kept = nullptr) { return cache.object(raw, n, store, kept); }
    // The value itself, or the value its reference names.
    bool resolve(const Value& v, Value& out) {
        if (v.kind != Kind::Ref) {
            out = v;
            return v.kind != Kind::None;
        }
        const ObjectValue* o = get(v.number);
        if (o) out = o->v;
        return o != nullptr;
    }
    bool lookup(const Value& dict, const char* key, Value& out) {
        Value v;
        return dict.kind == Kind::Dict && syntax::lookup(dict, key, v) && resolve(v, out);
    }
};

void fieldRoles(CachedReader& raw, const Value& form, Roles& r) {
    Value fields, fv;
    if (!syntax::lookup(form, "Fields", fv)) return;
    if (fv.kind == Kind::Ref) r.fieldsArray = fv.number;
    std::vector<Value> items;
    if (!raw.resolve(fv, fields) || !syntax::elements(fields, items)) return;
    struct Node { int64_t number; std::string parent, type; int depth; };
    std::vector<Node> stack;
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (it->kind == Kind::Ref) stack.push_back({it->number, "", "", 0});
    while (!stack.empty() && r.fields.size() < kMaxNodes) {
        Node n = stack.back();
        stack.pop_back();
        if (r.fields.count(n.number)) continue;
        bool kept = false;
        const ObjectValue* o = raw.get(n.number, &kept);
        if (!o || o->v.kind != Kind::Dict) continue;
        FinalWidgets::FieldNode scratch;
        const FinalWidgets::FieldNode& node = raw.cache.fieldNode(*o, kept, scratch);
        Value kidArray;
        std::string name = n.parent, type = n.type;
        if (node.named) name = (n.parent.empty() ? "" : n.parent + ".") + node.name;
        if (node.typed) type = node.type;
        r.fields[n.number] = name;
        if (type == "Sig") r.sigFields.insert(n.number);
        std::vector<Value> kidItems;
        if (n.depth >= kMaxChain || node.kids.kind == Kind::None || !raw.resolve(node.kids, kidArray) ||
            !syntax::elements(kidArray, kidItems))
            continue;
        for (auto it = kidItems.rbegin(); it != kidItems.rend(); ++it)
            if (it->kind == Kind::Ref) stack.push_back({it->number, name, type, n.depth + 1});
    }
}

void pageRoles(CachedReader& raw, const Value& root, Roles& r) {
    Value pagesRef;
    if (!syntax::lookup(root, "Pages", pagesRef) || pagesRef.kind != Kind::Ref) return;
    std::vector<std::pair<int64_t, int>> stack = {{pagesRef.number, 0}};
    std::set<int64_t> seen;
    int page = 0;
    while (!stack.empty() && seen.size() < kMaxNodes) {
        const auto [number, depth] = stack.back();
        stack.pop_back();
        if (!seen.insert(number).second) continue;
        const ObjectValue* o = raw.get(number);
        if (!o || o->v.kind != Kind::Dict) continue;
        Value kids, v;
        std::vector<Value> items;
        if (raw.lookup(o->v, "Kids", kids) && syntax::elements(kids, items)) {
            if (depth >= syntax::kMaxDepth) continue;
            for (auto it = items.rbegin(); it != items.rend(); ++it)
                if (it->kind == Kind::Ref) stack.push_back({it->number, depth + 1});
            continue;
        }
        r.pages[number] = ++page;
        if (syntax::lookup(o->v, "Annots", v) && v.kind == Kind::Ref) r.annotsArrays[number] = page;
        if (syntax::lookup(o->v, "Resources", v) && v.kind == Kind::Ref) r.resources[v.number] = page;
        if (syntax::lookup(o->v, "Contents", v)) {
            if (v.kind == Kind::Ref) r.contents[v.number] = page;
            Value arr;
            if (raw.resolve(v, arr) && syntax::elements(arr, items))
                for (const Value& c : items)
                    if (c.kind == Kind::Ref) r.contents[c.number] = page;
        }
    }
    // Arrays of annotations by reference: keyed by the array, not the page.
    std::map<int64_t, int> arrays;
    for (const auto& [pageObj, n] : r.annotsArrays) {
        const ObjectValue* o = raw.get(pageObj);
        Value v;
        if (o && syntax::lookup(o->v, "Annots", v) && v.kind == Kind::Ref) arrays[v.number] = n;
    }
    r.annotsArrays = arrays;
}

Roles rolesOf(const rawPdf& doc, FinalWidgets& cache) {
    Roles r;
    CachedReader raw{cache, doc, {}};
    r.root = doc.rootNumber();
    r.info = doc.infoNumber();
    const ObjectValue* root = raw.get(r.root);
    if (!root || root->v.kind != Kind::Dict) return r;
    Value f;
    Value form;
    if (syntax::lookup(root->v, "AcroForm", f) && f.kind == Kind::Ref) r.form = f.number;
    if (raw.lookup(root->v, "AcroForm", form)) fieldRoles(raw, form, r);
    pageRoles(raw, root->v, r);
    return r;
}

class Analysis {
public:
    Analysis(const rawPdf& o, const rawPdf& n, ChangesAfterSigning& out, FinalWidgets& w, const Permissions& p)
        : older(o), newer(n), result(out), roles(rolesOf(o, w)), finalWidgets(w), permissions(p) {
        roles.docMdp = p.docMdp;
    }

    void run() {
        const auto& eo = older.entries();
        const auto& en = newer.entries();
        const size_t count = std::max(eo.size(), en.size());
        for (size_t i = 1; i < count && result.modifications.size() < kMaxReported; ++i) {
            const int64_t n = static_cast<int64_t>(i);
            const bool was = isInUse(eo, n), is = isInUse(en, n);
            if (!was) {
                // A new object counts where something refers to it, unless the signed revision
                // referred to it already: then it fills in what the signer saw as missing.
                if (!is) continue;
                const auto& by = finalWidgets.referrers(newer);
                if (auto it = by.find(n); it != by.end())
                    for (int64_t r : it->second)
                        if (isInUse(eo, r) && sameEntry(r)) danglingFilled(n);
                continue;
            }
            if (!is) {
                modified(fmt(tr("%s gel\xC3\xB6scht"), roleName(n).c_str()));
                continue;
            }
            if (sameEntry(n)) continue;
            compare(n);
        }
        if (newer.infoNumber() != older.infoNumber()) modified(tr("Trailer: /Info"));
        // The first /ID names the document for good (the second may change with each update); one
        // given where the signed revision had none is an addition of no weight.
        if (!firstId(older).empty() && firstId(newer) != firstId(older)) modified(tr("Trailer: /ID"));
        // A catalog under another number is judged as the catalog.
        if (newer.rootNumber() != older.rootNumber()) {
            std::unique_ptr<ObjectValue> a = readObjectValue(older, older.rootNumber());
            std::unique_ptr<ObjectValue> b = readObjectValue(newer, newer.rootNumber());
            if (!a || !b) modified(tr("Katalog"));
            else catalog(a->v, b->v);
        }
        if (roles.docMdp == 1 && !result.added.empty()) {
            for (const std::string& a : result.added) modified(fmt(tr("%s hinzugef\xC3\xBCgt, aber die Zertifizierung erlaubt keine \xC3\x84nderung"), a.c_str()));
            result.added.clear();
            addedSeen.clear();
        }
    }

private:
    bool sameEntry(int64_t n) const {
        const xrefEntry& a = older.entries()[static_cast<size_t>(n)];
        const xrefEntry& b = newer.entries()[static_cast<size_t>(n)];
        if (a.type != b.type || a.offset != b.offset || a.generation != b.generation) return false;
        // The same place in an object stream that may itself have been replaced.
        return a.type == 'n' || (isInUse(older.entries(), a.offset) && isInUse(newer.entries(), a.offset) &&
                                 older.entries()[static_cast<size_t>(a.offset)].type == 'n' &&
                                 older.entries()[static_cast<size_t>(a.offset)].offset ==
                                     newer.entries()[static_cast<size_t>(a.offset)].offset);
    }

    static bool isWidget(const rawPdf& doc, int64_t n) {
        std::unique_ptr<ObjectValue> o = readObjectValue(doc, n);
        Value sub;
        return !o || !syntax::lookup(o->v, "Subtype", sub) || syntax::nameIs(sub, "Widget");
    }

    static std::string firstId(const rawPdf& doc) {
        const std::string* text = doc.idText();
        if (!text || text->size() < 3) return std::string();
        const char* p = text->data() + 3;
        Value id;
        std::vector<Value> items;
        if (!syntax::readValue(p, text->data() + text->size(), id) || !syntax::elements(id, items) || items.empty())
            return "?";
        return canon(items[0]);
    }

    void danglingFilled(int64_t n) {
        modified(fmt(tr("Objekt %lld, auf das die signierte Revision verwies, ohne es zu enthalten, nachtr\xC3\xA4glich definiert"),
                     static_cast<long long>(n)));
    }

    void modified(const std::string& what) {
        if (modifiedSeen.insert(what).second) result.modifications.push_back(what);
    }
    void added(const std::string& what) {
        if (addedSeen.insert(what).second) result.added.push_back(what);
    }

    std::string roleName(int64_t n) const {
        const std::string num = fmt(tr(" (Objekt %lld)"), static_cast<long long>(n));
        if (n == roles.root) return tr("Katalog") + num;
        if (n == roles.form) return tr("Formular") + num;
        if (n == roles.info) return tr("Dokumentinformationen") + num;
        if (auto it = roles.pages.find(n); it != roles.pages.end()) return fmt(tr("Seite %d"), it->second) + num;
        if (auto it = roles.contents.find(n); it != roles.contents.end())
            return fmt(tr("Inhaltsstrom von Seite %d"), it->second) + num;
        if (auto it = roles.resources.find(n); it != roles.resources.end())
            return fmt(tr("Ressourcen von Seite %d"), it->second) + num;
        if (auto it = roles.annotsArrays.find(n); it != roles.annotsArrays.end())
            return fmt(tr("Anmerkungen von Seite %d"), it->second) + num;
        if (auto it = roles.fields.find(n); it != roles.fields.end())
            return fmt(tr("Formularfeld %s"), quoted(it->second).c_str()) + num;
        std::unique_ptr<ObjectValue> o = readObjectValue(older, n);
        Value sub, rect;
        if (o && syntax::lookup(o->v, "Subtype", sub) && syntax::lookup(o->v, "Rect", rect)) return tr("Anmerkung") + num;
        return fmt(tr("Objekt %lld"), static_cast<long long>(n));
    }

    void compare(int64_t n) {
        std::string olderText, newerText;
        if (!older.readObjectText(static_cast<int32_t>(n), olderText) || !newer.readObjectText(static_cast<int32_t>(n), newerText)) {
            modified(roleName(n));
            return;
        }
        if (olderText == newerText) return;
        std::unique_ptr<ObjectValue> a = readObjectValue(older, n);
        std::unique_ptr<ObjectValue> b = readObjectValue(newer, n);
        if (!a || !b) {
            modified(roleName(n));
            return;
        }
        std::vector<int64_t> refs;
        collectRefs(a->v, refs);
        for (int64_t r : refs)
            if (!isInUse(older.entries(), r) && isInUse(newer.entries(), r)) danglingFilled(r);
        // Object streams and cross-reference streams that the files' structure uses: their
        // objects are compared one by one. What only calls itself so is judged as what it is.
        if (structural(older, n) && structural(newer, n)) return;
        // A dictionary that names a key twice reads differently in different readers.
        syntax::Dict keys;
        if (b->v.kind == Kind::Dict && !keys.read(b->v) && !keys.duplicate().empty()) {
            modified(fmt(tr("%s: nennt /%s zweimal"), roleName(n).c_str(), keys.duplicate().c_str()));
            return;
        }
        const bool sameValue = canon(a->v) == canon(b->v);
        // Same value in another spelling; a stream whose dictionary stayed but whose data did not is changed.
        bool stream = false;
        std::string dummy;
        older.readObjectValue(static_cast<int32_t>(n), dummy, nullptr, &stream);
        if (sameValue && !stream) return;
        if (sameValue || stream) {
            modified(roleName(n));
            return;
        }
        if (n == roles.root) catalog(a->v, b->v);
        else if (n == roles.form) form(a->v, b->v);
        else if (n == roles.fieldsArray) grows(a->v, b->v, tr("Formularfeldliste"), false);
        else if (roles.pages.count(n)) page(n, a->v, b->v);
        else if (roles.annotsArrays.count(n)) grows(a->v, b->v, roleName(n), true);
        else if (roles.fields.count(n)) field(n, a->v, b->v);
        else if (roles.docMdp == 3 && roleName(n).rfind(tr("Anmerkung"), 0) == 0 && !isWidget(older, n))
            added(fmt(tr("Anmerkung (Objekt %lld) ge\xC3\xA4ndert"), static_cast<long long>(n)));
        else modified(roleName(n));
    }

    // An object stream some entry lies in, or a cross-reference stream a section offset names.
    bool structural(const rawPdf& doc, int64_t n) {
        if (&doc == &newer) return finalWidgets.structure(newer).count(n) > 0;
        if (olderStructure.empty()) structureOf(older, olderStructure, finalWidgets);
        return olderStructure.count(n) > 0;
    }

    void catalog(const Value& a, const Value& b) {
        for (const std::string& k : changedKeys(a, b)) {
            if (k == "DSS") {
                added("DSS");
            } else if (k == "AcroForm") {
                ObjectStore s;
                Value fa, fb, va;
                const bool had = syntax::lookup(a, "AcroForm", va);
                if (!lookupResolved(newer, b, "AcroForm", s, fb)) modified(tr("Katalog: /AcroForm"));
                else if (!had) form(Value{}, fb);
                else if (!resolveValue(older, va, s, fa)) modified(tr("Katalog: /AcroForm"));
                else form(fa, fb);
            } else {
                modified(fmt(tr("Katalog: /%s"), k.c_str()));
            }
        }
    }

    // a is None when the signed revision had no form.
    void form(const Value& a, const Value& b) {
        for (const std::string& k : a.kind == Kind::None ? std::vector<std::string>{"Fields"} : changedKeys(a, b)) {
            if (k == "SigFlags" || (k == "NeedAppearances" && roles.docMdp >= 2)) continue;
            // Signers add the fonts of their appearance; what fields already used must stay.
            if (k == "DR" && resourcesGrow(a, b)) continue;
            Value was;
            if (k == "DA" && a.kind != Kind::None && !syntax::lookup(a, "DA", was)) continue;
            if (k != "Fields") {
                modified(fmt(tr("Formular: /%s"), k.c_str()));
                continue;
            }
            ObjectStore s;
            Value fa, fb;
            if (!lookupResolved(newer, b, "Fields", s, fb)) {
                modified(tr("Formular: /Fields"));
                continue;
            }
            if (a.kind != Kind::None && !lookupResolved(older, a, "Fields", s, fa)) fa = Value{};
            grows(fa, fb, tr("Formularfeldliste"), false);
        }
    }

    // The form's /DR in the final document keeps every resource of the signed one, by name.
    bool resourcesGrow(const Value& formA, const Value& formB) const {
        ObjectStore s;
        Value ra, rb;
        if (!lookupResolved(older, formA, "DR", s, ra)) return true;  // none before: added
        if (!lookupResolved(newer, formB, "DR", s, rb)) return false;
        std::vector<syntax::Entry> kinds;
        if (!syntax::entries(ra, kinds)) return false;
        for (const syntax::Entry& kind : kinds) {
            const std::string name = syntax::nameText(kind.key);
            Value ca, cb;
            if (!resolveValue(older, kind.value, s, ca) || !lookupResolved(newer, rb, name.c_str(), s, cb)) return false;
            if (ca.kind != Kind::Dict) {
                if (canon(ca) != canon(cb)) return false;
                continue;
            }
            const auto before = entryMap(ca), after = entryMap(cb);
            for (const auto& [key, value] : before) {
                auto it = after.find(key);
                if (it == after.end() || it->second != value) return false;
            }
        }
        return true;
    }

    void page(int64_t n, const Value& a, const Value& b) {
        for (const std::string& k : changedKeys(a, b)) {
            if (k != "Annots") {
                modified(fmt(tr("Seite %d: /%s"), roles.pages.at(n), k.c_str()));
                continue;
            }
            ObjectStore s;
            Value aa, ab;
            if (!lookupResolved(older, a, "Annots", s, aa)) aa = Value{};
            if (!lookupResolved(newer, b, "Annots", s, ab)) {
                modified(fmt(tr("Seite %d: /Annots"), roles.pages.at(n)));
                continue;
            }
            grows(aa, ab, fmt(tr("Anmerkungen von Seite %d"), roles.pages.at(n)), true);
        }
    }

    void field(int64_t n, const Value& a, const Value& b) {
        const bool sig = roles.sigFields.count(n) > 0;
        const std::string name = roles.fields.at(n);
        Value v;
        const bool hadValue = syntax::lookup(a, "V", v);
        for (const std::string& k : changedKeys(a, b)) {
            // An empty signature field signed later; with a certification that allows it, values filled in.
            if (sig && k == "V" && !hadValue) {
                std::string signedName;
                bool timestamp = false;
                if (!claimSignature(n, false, signedName, timestamp))
                    modified(fmt(tr("Signaturfeld %s: /V, das keine Signatur ist"), quoted(name).c_str()));
                else if (!signedName.empty())
                    added(signatureText(timestamp, signedName));
                continue;
            }
            // Its appearance only together with the signature it shows (a widget of a field
            // signed elsewhere, or an empty field, may not change what it shows).
            if (sig && k == "AP" && !hadValue && syntax::lookup(b, "V", v)) continue;
            const FieldLock* lock = nullptr;
            for (const FieldLock& l : permissions.locks)
                if (!lock && l.locks(name)) lock = &l;
            if (!sig && lock && (k == "V" || k == "AS" || k == "AP")) {
                modified(fmt(tr("Formularfeld %s, gesperrt durch Signatur %s: /%s"), quoted(name).c_str(),
                             quoted(lock->by).c_str(), k.c_str()));
                continue;
            }
            if (!sig && roles.docMdp >= 2 && (k == "V" || k == "AS" || k == "AP")) {
                added(fmt(tr("Wert des Formularfelds %s"), quoted(name).c_str()));
                continue;
            }
            modified(fmt(sig ? tr("Signaturfeld %s: /%s") : tr("Formularfeld %s: /%s"), quoted(name).c_str(), k.c_str()));
        }
    }

    // An array that may only grow, by signature fields (or their widgets on a page).
    void grows(const Value& a, const Value& b, const std::string& what, bool widgets) {
        std::vector<Value> ia, ib;
        if (a.kind != Kind::None && !syntax::elements(a, ia)) {
            modified(what);
            return;
        }
        if (!syntax::elements(b, ib)) {
            modified(what);
            return;
        }
        // The earlier entries stay, in their order (which of two overlapping annotations is on
        // top); new ones may stand anywhere between them.
        size_t kept = 0;
        std::vector<Value> extra;
        for (const Value& v : ib) {
            if (kept < ia.size() && canon(v) == canon(ia[kept])) ++kept;
            else extra.push_back(v);
        }
        if (kept < ia.size()) {
            modified(fmt(tr("%s: Eintr\xC3\xA4ge entfernt oder umgeordnet"), what.c_str()));
            return;
        }
        for (const Value& v : extra) {
            std::string name;
            bool timestamp = false;
            if (v.kind == Kind::Ref && isNewSignature(v.number, widgets, name, timestamp)) {
                if (!name.empty()) added(signatureText(timestamp, name));
            } else if (widgets && roles.docMdp == 3 && v.kind == Kind::Ref && !isWidget(newer, v.number)) {
                added(fmt(tr("%s: Anmerkung %lld"), what.c_str(), static_cast<long long>(v.number)));
            } else
                modified(fmt(tr("%s: %s hinzugef\xC3\xBCgt"), what.c_str(),
                             (v.kind == Kind::Ref ? fmt(tr("Objekt %lld"), static_cast<long long>(v.number)) : v.text()).c_str()));
        }
    }

    // A signed field (or its widget) of type Sig in the final document, not one of the signed
    // revision, whose /V is a signature dictionary new after it too: a new widget may not
    // show an earlier signature again.
    bool isNewSignature(int64_t number, bool widget, std::string& name, bool& timestamp) {
        if (roles.fields.count(number) || isInUse(older.entries(), number)) return false;
        return claimSignature(number, widget, name, timestamp);
    }

    // The signature a field (or widget) shows; name left empty when the change is named
    // already as a modification.
    bool claimSignature(int64_t number, bool widget, std::string& name, bool& timestamp) {
        const FinalWidgets::Widget& w = finalWidgets.of(newer, number, widget);
        if (!w.signature) return false;
        if (w.valueNumber >= 0 && isInUse(older.entries(), w.valueNumber)) {
            modified(fmt(tr("Signatur-Widget %s (Objekt %lld) hinzugef\xC3\xBCgt, das eine fr\xC3\xBChere Signatur zeigt"),
                         quoted(w.name).c_str(), static_cast<long long>(number)));
            name.clear();
            return true;
        }
        name = w.name;
        timestamp = w.timestamp;
        const std::string text = signatureText(timestamp, name);
        if (vouchedSeen.insert(text).second) result.vouched.push_back({text, w.valueNumber, w.holderNumber, w.definedUpTo});
        // Anyone can have a document timestamp made: what it shows is nobody's signature.
        if (timestamp && w.visible)
            modified(fmt(tr("Dokumentzeitstempel %s mit sichtbarem Widget %s"), quoted(w.name).c_str(), placeOf(w).c_str()));
        else if (w.visible)
            added(fmt(tr("sichtbare Signatur %s %s"), quoted(w.name).c_str(), placeOf(w).c_str()));
        return !name.empty();
    }

    std::string placeOf(const FinalWidgets::Widget& w) const {
        auto it = roles.pages.find(w.page);
        return it != roles.pages.end() ? fmt(tr("auf Seite %d bei %s"), it->second, w.rect.c_str())
                                       : fmt(tr("bei %s"), w.rect.c_str());
    }

    const rawPdf& older;
    const rawPdf& newer;
    ChangesAfterSigning& result;
    Roles roles;
    FinalWidgets& finalWidgets;
    const Permissions& permissions;
    std::set<int64_t> olderStructure;
    std::set<std::string> addedSeen, modifiedSeen, vouchedSeen;  // what result already names
};

} // namespace

const ObjectValue* FinalWidgets::object(const rawPdf& doc, int64_t number, ObjectStore& store, bool* kept) {
    if (kept) *kept = false;
    const auto& e = doc.entries();
    const bool placed = number > 0 && static_cast<size_t>(number) < e.size() && e[static_cast<size_t>(number)].type == 'n';
    Parsed* p = nullptr;
    if (placed) {
        const xrefEntry& x = e[static_cast<size_t>(number)];
        p = &parsed[{number, x.offset, x.generation}];
        if (p->value && doc.size() >= p->size) {
            if (kept) *kept = true;
            return p->value.get();
        }
    }
    std::unique_ptr<ObjectValue> fresh = readObjectValue(doc, number);
    if (!fresh) return nullptr;
    // Kept only when what follows the value within doc settles that it is no stream (a
    // longer revision has the same bytes there).
    const char* end = doc.data() + doc.size();
    const int64_t after = fresh->at >= 0 && fresh->at <= doc.size() - static_cast<int64_t>(fresh->text.size())
                              ? fresh->at + static_cast<int64_t>(fresh->text.size())
                              : -1;
    const bool settled = after >= 0 && end - syntax::skipWhite(doc.data() + after, end) >= 6;
    if (!p || fresh->stream || !settled) {
        store.push_back(std::move(fresh));
        return store.back().get();
    }
    if (p->value) replaced.push_back(std::move(p->value));
    p->value = std::move(fresh);
    p->size = doc.size();
    if (kept) *kept = true;
    return p->value.get();
}

const FinalWidgets::FieldNode& FinalWidgets::fieldNode(const ObjectValue& o, bool kept, FieldNode& scratch) {
    FieldNode* node = &scratch;
    if (kept) {
        auto [it, fresh] = nodes.try_emplace(&o);
        if (!fresh) return it->second;
        node = &it->second;
    }
    Value t, ft;
    if (syntax::lookup(o.v, "T", t)) {
        node->named = true;
        node->name = textToUtf8(stringBytes(t));
    }
    if (syntax::lookup(o.v, "FT", ft) && ft.kind == Kind::Name) {
        node->typed = true;
        node->type = syntax::nameText(ft);
    }
    if (!syntax::lookup(o.v, "Kids", node->kids)) node->kids = Value{};
    return *node;
}

const std::set<int64_t>& FinalWidgets::structure(const rawPdf& whole) {
    if (!structureRead) structureOf(whole, structureOfWhole, *this);
    structureRead = true;
    return structureOfWhole;
}

const std::vector<int64_t>& FinalWidgets::sections(const rawPdf& whole) {
    if (sectionsRead) return sectionsOfWhole;
    sectionsRead = true;
    // Only a file that ends with "%%EOF" has sections to follow.
    const char* end = whole.data() + whole.size();
    const char* tail = end;
    while (tail > whole.data() && syntax::isWhite(tail[-1])) --tail;
    if (tail - whole.data() < 5 || std::memcmp(tail - 5, "%%EOF", 5) != 0) return sectionsOfWhole;
    std::set<int64_t> visited;
    int64_t stream = 0;
    for (int64_t off = whole.startxref(); off > 0 && visited.insert(off).second && visited.size() < 10000;
         off = previous(whole, off, stream))
        sectionsOfWhole.push_back(off);
    return sectionsOfWhole;
}

int64_t FinalWidgets::previous(const rawPdf& doc, int64_t off, int64_t& xrefStm) {
    auto [it, fresh] = sectionAt.try_emplace(off);
    Section& s = it->second;
    // An unreadable section may read in a longer revision.
    if (fresh || doc.size() < s.size || (s.prev < 0 && doc.size() != s.size)) {
        s.xrefStm = 0;
        s.prev = previousSection(doc.data(), doc.size(), off, &s.xrefStm);
        s.size = doc.size();
    }
    xrefStm = s.xrefStm;
    return s.prev;
}

const std::map<int64_t, std::vector<int64_t>>& FinalWidgets::referrers(const rawPdf& whole) {
    if (refsRead) return refs;
    refsRead = true;
    const auto& e = whole.entries();
    size_t total = 0;
    for (size_t i = 1; i < e.size() && total < kMaxNodes; ++i) {
        if (!isInUse(e, static_cast<int64_t>(i))) continue;
        std::unique_ptr<ObjectValue> o = readObjectValue(whole, static_cast<int64_t>(i));
        if (!o) continue;
        std::vector<int64_t> to;
        collectRefs(o->v, to);
        for (int64_t n : to) {
            std::vector<int64_t>& by = refs[n];
            if (by.empty() || by.back() != static_cast<int64_t>(i)) by.push_back(static_cast<int64_t>(i));
        }
        total += to.size();
    }
    return refs;
}

const FinalWidgets::Widget& FinalWidgets::of(const rawPdf& newer, int64_t number, bool widget) {
    auto [it, fresh] = known.try_emplace({number, widget});
    Widget& out = it->second;
    if (!fresh) return out;
    std::vector<std::unique_ptr<ObjectValue>> chain;
    std::set<int64_t> seen;
    std::vector<int64_t> numbers;
    for (int64_t at = number; at > 0 && chain.size() < kMaxChain && seen.insert(at).second;) {
        std::unique_ptr<ObjectValue> o = readObjectValue(newer, at);
        if (!o || o->v.kind != Kind::Dict) break;
        numbers.push_back(at);
        Value parent;
        at = syntax::lookup(o->v, "Parent", parent) && parent.kind == Kind::Ref ? parent.number : -1;
        chain.push_back(std::move(o));
    }
    if (chain.empty()) return out;
    Value sub;
    if (widget && (!syntax::lookup(chain[0]->v, "Subtype", sub) || !syntax::nameIs(sub, "Widget"))) return out;
    // Where an object is defined: its own place, or its object stream's.
    auto definedAt = [&](int64_t n) -> int64_t {
        const auto& e = newer.entries();
        if (n < 0 || static_cast<size_t>(n) >= e.size()) return INT64_MAX;
        const xrefEntry& x = e[static_cast<size_t>(n)];
        if (x.type == 'n') return x.offset;
        if (x.type == 'c' && x.offset >= 0 && static_cast<size_t>(x.offset) < e.size() &&
            e[static_cast<size_t>(x.offset)].type == 'n')
            return e[static_cast<size_t>(x.offset)].offset;
        return INT64_MAX;
    };
    std::string type, name;
    ObjectStore s;
    Value sigDict;
    bool haveValue = false;
    for (const auto& o : chain) {
        Value ft, t, v;
        if (type.empty() && syntax::lookup(o->v, "FT", ft) && ft.kind == Kind::Name) type = syntax::nameText(ft);
        if (!haveValue && syntax::lookup(o->v, "V", v)) {
            haveValue = resolveValue(newer, v, s, sigDict);
            out.valueNumber = v.kind == Kind::Ref ? v.number : -1;
            out.holderNumber = numbers[static_cast<size_t>(&o - chain.data())];
        }
        if (syntax::lookup(o->v, "T", t)) {
            const std::string part = textToUtf8(stringBytes(t));
            name = name.empty() ? part : part + "." + name;
        }
    }
    // Signed: an empty field added later is no signature, only room for what it may show.
    Value br, contents;
    if (type != "Sig" || !haveValue || !syntax::lookup(sigDict, "ByteRange", br) ||
        !syntax::lookup(sigDict, "Contents", contents))
        return out;
    Value dt, sf, rect, flags;
    out.signature = true;
    for (int64_t n : numbers) out.definedUpTo = std::max(out.definedUpTo, definedAt(n));
    if (out.valueNumber >= 0) out.definedUpTo = std::max(out.definedUpTo, definedAt(out.valueNumber));
    out.name = name;
    out.timestamp = (syntax::lookup(sigDict, "Type", dt) && syntax::nameIs(dt, "DocTimeStamp")) ||
                    (syntax::lookup(sigDict, "SubFilter", sf) && syntax::nameIs(sf, "ETSI.RFC3161"));
    // Visible: a /Rect of some area (every number read as written) and not hidden (bit 2 of /F).
    std::vector<Value> corners;
    double c[4] = {0, 0, 0, 0};
    bool area = false;
    if (syntax::lookup(chain[0]->v, "Rect", rect) && syntax::elements(rect, corners) && corners.size() == 4) {
        for (size_t i = 0; i < 4; ++i) c[i] = std::strtod(corners[i].text().c_str(), nullptr);
        area = c[0] != c[2] && c[1] != c[3];
    } else {
        area = true;  // no readable /Rect: a reader may still draw it
    }
    const bool hidden = syntax::lookup(chain[0]->v, "F", flags) && flags.kind == Kind::Integer && (flags.number & 2);
    Value page;
    if (syntax::lookup(chain[0]->v, "P", page) && page.kind == Kind::Ref) out.page = page.number;
    out.visible = area && !hidden;
    if (out.visible) out.rect = canon(rect);
    return out;
}

bool FieldLock::locks(const std::string& field) const {
    const bool listed = std::find(fields.begin(), fields.end(), field) != fields.end();
    return action == All || (action == Include && listed) || (action == Exclude && !listed);
}

void signaturePermissions(const rawPdf& raw, const std::string& dictText, const std::string& field, int& docMdp,
                          std::vector<FieldLock>& locks) {
    docMdp = 0;
    const char* p = dictText.data();
    Value dict, refs;
    ObjectStore store;
    std::vector<Value> items;
    if (!syntax::readValue(p, dictText.data() + dictText.size(), dict) || dict.kind != Kind::Dict ||
        !lookupResolved(raw, dict, "Reference", store, refs) || !syntax::elements(refs, items))
        return;
    for (size_t k = 0; k < items.size() && k < 16; ++k) {
        Value ref, method, params, pv, action, fields;
        if (!resolveValue(raw, items[k], store, ref) || !syntax::lookup(ref, "TransformMethod", method)) continue;
        const bool hasParams = lookupResolved(raw, ref, "TransformParams", store, params);
        if (syntax::nameIs(method, "DocMDP")) {
            if (!hasParams || !syntax::lookup(params, "P", pv)) docMdp = 2;
            else docMdp = pv.kind == Kind::Integer && pv.number >= 1 && pv.number <= 3 ? static_cast<int>(pv.number) : 1;
        } else if (syntax::nameIs(method, "FieldMDP") && hasParams) {
            FieldLock lock;
            lock.by = field;
            // An action not read as Include or Exclude locks everything: the stricter reading.
            if (syntax::lookup(params, "Action", action) && syntax::nameIs(action, "Include")) lock.action = FieldLock::Include;
            else if (syntax::nameIs(action, "Exclude")) lock.action = FieldLock::Exclude;
            std::vector<Value> names;
            if (lock.action != FieldLock::All && lookupResolved(raw, params, "Fields", store, fields) &&
                syntax::elements(fields, names))
                for (size_t i = 0; i < names.size() && i < kMaxNodes; ++i)
                    lock.fields.push_back(textToUtf8(stringBytes(names[i])));
            locks.push_back(std::move(lock));
        }
    }
}

int64_t certificationClaim(const rawPdf& raw) {
    std::unique_ptr<ObjectValue> root = readObjectValue(raw, raw.rootNumber());
    ObjectStore store;
    Value perms, sig;
    if (!root || !lookupResolved(raw, root->v, "Perms", store, perms) || !syntax::lookup(perms, "DocMDP", sig)) return -1;
    return sig.kind == Kind::Ref ? sig.number : -2;
}

ChangesAfterSigning changesAfterSigning(const rawPdf& whole, int64_t signedEnd, FinalWidgets* shared,
                                        const Permissions& permissions) {
    ChangesAfterSigning out;
    if (signedEnd <= 0 || signedEnd > whole.size()) return out;
    if (signedEnd == whole.size()) {
        out.onlyIncrementalUpdates = true;
        return out;
    }
    std::unique_ptr<rawPdf> signedPart =
        rawPdf::borrow("", reinterpret_cast<const unsigned char*>(whole.data()), static_cast<size_t>(signedEnd),
                       whole.mappedData());
    FinalWidgets own;
    FinalWidgets& widgets = shared ? *shared : own;
    if (!signedPart || signedPart->parseXref() != 0 || !onlyIncrementalUpdates(whole, *signedPart, signedEnd, widgets)) {
        out.modifications.push_back(tr("Bytes nach der signierten Revision, die keine inkrementelle Aktualisierung von ihr sind"));
        return out;
    }
    out.onlyIncrementalUpdates = true;
    Analysis(*signedPart, whole, out, widgets, permissions).run();
    return out;
}

} // namespace Tarvik::qseal
