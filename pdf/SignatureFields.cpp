#include "pdf/SignatureFields.h"

#include "pdf/ObjectValue.h"
#include "pdf/RawPdf.h"
#include "support/Format.h"
#include "support/Messages.h"

#include <cstring>
#include <deque>
#include <memory>
#include <set>

namespace Tarvik::qseal {

namespace {

constexpr size_t kMaxNodes = 100000;
constexpr int kMaxDepth = 32;

using Obj = ObjectValue;

std::unique_ptr<Obj> readObj(const rawPdf& raw, int64_t number) { return readObjectValue(raw, number); }
bool resolve(const rawPdf& raw, const syntax::Value& v, ObjectStore& store, syntax::Value& out) {
    return resolveValue(raw, v, store, out);
}
bool get(const rawPdf& raw, const syntax::Value& dict, const char* key, ObjectStore& store, syntax::Value& out) {
    return lookupResolved(raw, dict, key, store, out);
}

// Where the object's value stands in the file, or -1 (compressed, or not the same bytes).
int64_t plainOffset(const rawPdf& raw, const Obj& o) {
    const auto& entries = raw.entries();
    if (o.number < 0 || static_cast<size_t>(o.number) >= entries.size() || entries[static_cast<size_t>(o.number)].type != 'n')
        return -1;
    const char* end = raw.data() + raw.size();
    const int64_t at = entries[static_cast<size_t>(o.number)].offset;
    if (at < 0 || at >= raw.size()) return -1;
    const char* p = raw.data() + at;
    int64_t num, gen;
    if (!syntax::readObjectHeader(p, end, num, gen) || num != o.number) return -1;
    p = syntax::skipWhite(p, end);
    if (static_cast<size_t>(end - p) < o.text.size() || std::memcmp(p, o.text.data(), o.text.size()) != 0) return -1;
    return p - raw.data();
}

struct Walk {
    const rawPdf& raw;
    std::vector<FoundSignature> found;
    std::set<int64_t> seenFields;  // every field object reached from /Fields
    std::set<int64_t> sigDicts;
    std::set<int64_t> inlineSigs;  // fields whose /V is inline
    std::set<int64_t> seenWidgets;  // annotations of the pages, each looked at once

    // A field whose type is Sig: its /V, once.
    void add(const std::string& name, bool inForm, const Obj& holder, const syntax::Value& v) {
        FoundSignature f;
        f.field = name;
        f.inForm = inForm;
        f.fieldNumber = holder.number;
        if (v.kind == syntax::Kind::Ref) {
            if (!sigDicts.insert(v.number).second) return;
            std::unique_ptr<Obj> d = readObj(raw, v.number);
            if (!d || d->v.kind != syntax::Kind::Dict) return;
            f.dict = d->text;
            f.dictOffset = plainOffset(raw, *d);
            f.dictNumber = v.number;
        } else if (v.kind == syntax::Kind::Dict) {
            if (!inlineSigs.insert(holder.number).second) return;
            f.dict = v.text();
            const int64_t at = plainOffset(raw, holder);
            f.dictOffset = at < 0 ? -1 : at + (v.begin - holder.text.data());
        } else {
            return;
        }
        found.push_back(std::move(f));
    }

    void formFields(const syntax::Value& root) {
        ObjectStore store;
        syntax::Value form, fields;
        if (!get(raw, root, "AcroForm", store, form) || !get(raw, form, "Fields", store, fields)) return;
        std::vector<syntax::Value> items;
        if (!syntax::elements(fields, items)) return;
        struct Node { int64_t number; std::string parent; std::string type; int depth; };
        std::vector<Node> stack;
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            if (it->kind == syntax::Kind::Ref) stack.push_back({it->number, "", "", 0});
        while (!stack.empty() && seenFields.size() < kMaxNodes) {
            Node n = stack.back();
            stack.pop_back();
            if (!seenFields.insert(n.number).second) continue;
            std::unique_ptr<Obj> o = readObj(raw, n.number);
            if (!o || o->v.kind != syntax::Kind::Dict) continue;
            syntax::Value t, ft, v, kids;
            std::string name = n.parent;
            if (syntax::lookup(o->v, "T", t))
                name = (n.parent.empty() ? "" : n.parent + ".") + textToUtf8(stringBytes(t));
            std::string type = n.type;
            if (syntax::lookup(o->v, "FT", ft) && ft.kind == syntax::Kind::Name) type = syntax::nameText(ft);
            if (type == "Sig" && syntax::lookup(o->v, "V", v)) add(name, true, *o, v);
            if (n.depth >= kMaxDepth || !syntax::lookup(o->v, "Kids", kids)) continue;
            ObjectStore kidStore;
            syntax::Value kidArray;
            std::vector<syntax::Value> kidItems;
            if (!resolve(raw, kids, kidStore, kidArray) || !syntax::elements(kidArray, kidItems)) continue;
            for (auto it = kidItems.rbegin(); it != kidItems.rend(); ++it)
                if (it->kind == syntax::Kind::Ref) stack.push_back({it->number, name, type, n.depth + 1});
        }
    }

    // A signature widget on a page that the form does not reach: its field up the /Parent chain.
    void pageWidget(int64_t number) {
        if (seenWidgets.size() >= kMaxNodes || !seenWidgets.insert(number).second) return;
        std::vector<std::unique_ptr<Obj>> chain;
        std::set<int64_t> onChain;
        for (int64_t at = number; at > 0 && chain.size() < kMaxDepth && onChain.insert(at).second;) {
            if (seenFields.count(at)) return;  // in the form after all
            std::unique_ptr<Obj> o = readObj(raw, at);
            if (!o || o->v.kind != syntax::Kind::Dict) break;
            syntax::Value parent;
            at = syntax::lookup(o->v, "Parent", parent) && parent.kind == syntax::Kind::Ref ? parent.number : -1;
            chain.push_back(std::move(o));
        }
        if (chain.empty()) return;
        syntax::Value subtype;
        if (!syntax::lookup(chain[0]->v, "Subtype", subtype) || !syntax::nameIs(subtype, "Widget")) return;
        std::string type, name;
        const Obj* holder = nullptr;
        syntax::Value v;
        for (const auto& o : chain) {
            syntax::Value ft, t, here;
            if (type.empty() && syntax::lookup(o->v, "FT", ft) && ft.kind == syntax::Kind::Name) type = syntax::nameText(ft);
            if (!holder && syntax::lookup(o->v, "V", here)) {
                holder = o.get();
                v = here;
            }
            if (syntax::lookup(o->v, "T", t)) {
                const std::string part = textToUtf8(stringBytes(t));
                name = name.empty() ? part : part + "." + name;
            }
        }
        if (type == "Sig" && holder) add(name, false, *holder, v);
    }

    void pages(const syntax::Value& root) {
        syntax::Value pagesRef;
        if (!syntax::lookup(root, "Pages", pagesRef) || pagesRef.kind != syntax::Kind::Ref) return;
        std::vector<std::pair<int64_t, int>> stack = {{pagesRef.number, 0}};
        std::set<int64_t> seen;
        while (!stack.empty() && seen.size() < kMaxNodes) {
            const auto [number, depth] = stack.back();
            stack.pop_back();
            if (!seen.insert(number).second) continue;
            std::unique_ptr<Obj> o = readObj(raw, number);
            if (!o || o->v.kind != syntax::Kind::Dict) continue;
            ObjectStore store;
            syntax::Value kids, annots;
            std::vector<syntax::Value> items;
            if (get(raw, o->v, "Kids", store, kids) && syntax::elements(kids, items)) {
                if (depth >= 64) continue;
                for (auto it = items.rbegin(); it != items.rend(); ++it)
                    if (it->kind == syntax::Kind::Ref) stack.push_back({it->number, depth + 1});
                continue;
            }
            if (!get(raw, o->v, "Annots", store, annots) || !syntax::elements(annots, items)) continue;
            for (const syntax::Value& a : items)
                if (a.kind == syntax::Kind::Ref) pageWidget(a.number);
        }
    }
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::vector<FoundSignature> findSignatures(const rawPdf& raw) {
    Walk w{raw, {}, {}, {}, {}, {}};
    std::unique_ptr<Obj> root = readObj(raw, raw.rootNumber());
    if (!root || root->v.kind != syntax::Kind::Dict) return {};
    w.formFields(root->v);
    w.pages(root->v);
    return std::move(w.found);
}

std::string readByteRange(const std::string& dict, int64_t size, int64_t r[4]) {
    const char* p = dict.data();
    syntax::Value d, br;
    std::vector<syntax::Value> items;
    if (!syntax::readValue(p, p + dict.size(), d)) return tr("die Signatur hat keine /ByteRange");
    // Readers differ on which of two equal keys counts: such a dictionary says two things.
    syntax::Dict keys;
    if (!keys.read(d) && !keys.duplicate().empty())
        return fmt(tr("das Signaturverzeichnis nennt /%s zweimal"), keys.duplicate().c_str());
    if (!syntax::lookup(d, "ByteRange", br)) return tr("die Signatur hat keine /ByteRange");
    if (br.kind == syntax::Kind::Ref) return tr("/ByteRange ist ein Verweis, nicht im Signaturverzeichnis geschrieben");
    if (!syntax::elements(br, items) || items.size() != 4) return tr("/ByteRange ist kein Array aus vier ganzen Zahlen");
    for (size_t i = 0; i < 4; ++i) {
        // A plain unsigned integer: no sign, no fraction, no reference.
        if (items[i].kind != syntax::Kind::Integer || *items[i].begin < '0' || *items[i].begin > '9')
            return fmt(tr("/ByteRange enth\xC3\xA4lt %s, keine nicht negative ganze Zahl"), items[i].text().c_str());
        r[i] = items[i].number;
    }
    if (r[0] != 0) return tr("/ByteRange beginnt nicht bei 0");
    if (r[1] > size || r[2] > size || r[3] > size - r[2]) return tr("/ByteRange reicht \xC3\xBC" "ber das Ende der Datei hinaus");
    if (r[2] <= r[0] + r[1]) return tr("/ByteRange ist nicht aufsteigend geordnet");
    return std::string();
}

std::string contentsInGap(const FoundSignature& sig, const int64_t r[4], std::vector<unsigned char>& der) {
    der.clear();
    const std::string wrong = tr("die von /ByteRange ausgelassenen Bytes sind nicht die /Contents der Signatur");
    const char* p = sig.dict.data();
    syntax::Value d, contents;
    if (!syntax::readValue(p, p + sig.dict.size(), d) || !syntax::lookup(d, "Contents", contents) ||
        contents.kind != syntax::Kind::HexString)
        return wrong;
    // The gap is exactly this dictionary's /Contents as the file holds it: no other bytes.
    const int64_t at = sig.dictOffset < 0 ? -1 : sig.dictOffset + (contents.begin - sig.dict.data());
    if (at != r[0] + r[1] || at + (contents.end - contents.begin) != r[2]) return wrong;
    for (const char* q = contents.begin + 1; q < contents.end - 1; ++q)
        if (hexValue(*q) < 0 && !syntax::isWhite(*q)) return wrong;
    const std::string bytes = stringBytes(contents);
    der.assign(bytes.begin(), bytes.end());
    if (der.empty()) return tr("keine CMS-Signatur in /Contents");
    return std::string();
}

std::string stringBytes(const syntax::Value& v) {
    std::string out;
    if (!v.begin || v.end - v.begin < 2) return out;
    if (v.kind == syntax::Kind::HexString) {
        int hi = -1;
        for (const char* p = v.begin + 1; p < v.end - 1; ++p) {
            const int h = hexValue(*p);
            if (h < 0) continue;
            if (hi < 0) hi = h;
            else { out += static_cast<char>(hi * 16 + h); hi = -1; }
        }
        if (hi >= 0) out += static_cast<char>(hi * 16);
        return out;
    }
    if (v.kind != syntax::Kind::String) return out;
    for (const char* p = v.begin + 1; p < v.end - 1; ++p) {
        // An unescaped end of line, CR, LF or both, is one LF.
        if (*p == '\r') {
            if (p + 1 < v.end - 1 && p[1] == '\n') ++p;
            out += '\n';
            continue;
        }
        if (*p != '\\') { out += *p; continue; }
        if (++p >= v.end - 1) break;
        switch (*p) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case '\r': if (p + 1 < v.end - 1 && p[1] == '\n') ++p; break;
        case '\n': break;
        default:
            if (*p >= '0' && *p <= '7') {
                int n = 0;
                for (int k = 0; k < 3 && p < v.end - 1 && *p >= '0' && *p <= '7'; ++k, ++p) n = n * 8 + (*p - '0');
                --p;
                out += static_cast<char>(n & 0xFF);
            } else {
                out += *p;
            }
        }
    }
    return out;
}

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

std::string dictName(const std::string& dict, const char* key) {
    const char* p = dict.data();
    syntax::Value d, v;
    if (!syntax::readValue(p, p + dict.size(), d) || !syntax::lookup(d, key, v) || v.kind != syntax::Kind::Name) return "";
    return syntax::nameText(v);
}

std::string dictString(const std::string& dict, const char* key) {
    const char* p = dict.data();
    syntax::Value d, v;
    if (!syntax::readValue(p, p + dict.size(), d) || !syntax::lookup(d, key, v)) return "";
    return stringBytes(v);
}

} // namespace Tarvik::qseal
