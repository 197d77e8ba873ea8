#include "pdf/PdfTools.h"
#include "pdf/PdfText.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <set>

#include "support/Base64.h"
#include "pdf/Folio.h"
#include "pdf/PdfSyntax.h"
#include "pdf/SignatureFields.h"
#include "support/Format.h"
#include "support/Log.h"

#include <openssl/evp.h>

namespace Tarvik::qseal {

namespace {

using Tarvik::fmt;

// Control bytes (UTF-16 texts are full of NUL bytes, and a CR would be read
// back as LF) are written as octal escapes.
void appendEscapedControl(std::string& out, unsigned char c) {
    char oct[5];
    std::snprintf(oct, sizeof oct, "\\%03o", c);
    out += oct;
}

std::string escapeControls(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20) appendEscapedControl(out, static_cast<unsigned char>(c));
        else out.push_back(c);
    }
    return out;
}

// A text inside a literal string: backslashes and parentheses are escaped so
// the text cannot end the string early.
std::string literal(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20) {
            appendEscapedControl(out, static_cast<unsigned char>(c));
            continue;
        }
        if (c == '\\' || c == '(' || c == ')') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

constexpr int32_t kSigDictCapacity = 19456;
constexpr size_t kWidgetCapacity = 2048;

} // namespace

pdfTools::pdfTools() {
    // Per thread: the process's locale (the window's) stays as it is, and a card thread
    // running beside the engine is not disturbed.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c) savedLocale = uselocale(c);
}

pdfTools::~pdfTools() {
    fp_pdf.reset();
    if (savedLocale) uselocale(savedLocale);
}

// ------------------------------------------------------------------ loading

// A fresh record for the document; PDFOFFSET_ERROR when the update's 32-bit offsets
// (its own included) would not reach behind n bytes.
int32_t pdfTools::startLoad(const std::string& name, size_t n) {
    theLog << logDebug << "PdfTools: load " << name << logEnd;
    fp_pdf = std::make_unique<pdfFile>();
    fp_pdf->name = name;
    early = Failure();
    if (n > static_cast<size_t>(INT32_MAX) - updateReserve) {
        theLog << logError << "PdfTools: document too large: " << n << logEnd;
        return fp_pdf->status = fail(PDFOFFSET_ERROR, -1, "the document is too large for the update's offsets");
    }
    return 0;
}

const Failure& pdfTools::failure() const {
    if (early || !fp_pdf || !fp_pdf->raw) return early;
    return fp_pdf->raw->failure();
}

int32_t pdfTools::fail(int32_t code, int64_t offset, std::string what) const {
    if (!early && fp_pdf && fp_pdf->raw) return fp_pdf->raw->fail(code, offset, std::move(what));
    return early.record(code, offset, std::move(what));
}

int32_t pdfTools::load(const std::vector<unsigned char>& bytes, const std::string& name) {
    return load(bytes.data(), bytes.size(), name);
}

int32_t pdfTools::load(const unsigned char* bytes, size_t n, const std::string& name) {
    if (const int32_t st = startLoad(name, n); st != 0) return st;
    std::unique_ptr<rawPdf> raw;
    try {
        raw = std::make_unique<rawPdf>(name, bytes, n, kSigUpdateCapacity);
    } catch (const std::bad_alloc&) {
        theLog << logError << "PdfTools: memory allocation error" << logEnd;
        return fp_pdf->status = fail(PDFMEMORY_ERROR, -1, "no memory for the document");
    }
    theLog << logDebug << "PdfTools: copy data to rawPdf struct" << logEnd;
    return loadRaw(std::move(raw), name);
}

int32_t pdfTools::load(std::vector<unsigned char>&& bytes, const std::string& name) {
    if (const int32_t st = startLoad(name, bytes.size()); st != 0) return st;
    std::unique_ptr<rawPdf> raw;
    try {
        raw = std::make_unique<rawPdf>(name, std::move(bytes), kSigUpdateCapacity);
    } catch (const std::bad_alloc&) {
        theLog << logError << "PdfTools: memory allocation error" << logEnd;
        return fp_pdf->status = fail(PDFMEMORY_ERROR, -1, "no memory for the document");
    }
    return loadRaw(std::move(raw), name);
}

int32_t pdfTools::loadBorrowed(const unsigned char* bytes, size_t n, const std::string& name, bool mapped) {
    if (const int32_t st = startLoad(name, n); st != 0) return st;
    return loadRaw(rawPdf::borrow(name, bytes, n, mapped), name);
}

int32_t pdfTools::loadRaw(std::unique_ptr<rawPdf> raw, const std::string&) {
    theLog << logDebug << "PdfTools: parse the pdf trailer" << logEnd;
    int32_t st;
    try {
        st = raw->parseXref();
    } catch (const std::bad_alloc&) {
        theLog << logError << "PdfTools: memory allocation error" << logEnd;
        st = raw->fail(PDFMEMORY_ERROR, -1, "no memory for the cross-reference data");
    }
    if (st == 0 && raw->encrypted()) {
        theLog << logError << "PdfTools: pdf is encrypted" << logEnd;
        st = raw->fail(PDFENCRYPTED_ERROR, raw->encryptionAt(), "the document is encrypted");
        raw->releaseData();
    }
    fp_pdf->raw = std::move(raw);
    fp_pdf->status = st;
    return st;
}

// ------------------------------------------------------------------ queries

namespace edit {

bool readParsed(const rawPdf* raw, int64_t n, Parsed& out) {
    return raw && readObject(*raw, n, out) && !out.stream;
}

// Nothing but PDF values: a stray keyword ("3\xF82", "0R") is skipped by one
// reader and fails another's whole object, so it is never copied into a
// dictionary the update writes.
bool plainValues(const syntax::Value& v, int depth) {
    if (v.kind == syntax::Kind::Keyword || depth > syntax::kMaxDepth) return false;
    if (v.kind != syntax::Kind::Dict && v.kind != syntax::Kind::Array) return true;
    std::vector<syntax::Value> items;
    if (v.kind == syntax::Kind::Array) {
        if (!syntax::elements(v, items)) return false;
    } else {
        std::vector<syntax::Entry> es;
        if (!syntax::entries(v, es)) return false;
        for (const syntax::Entry& e : es) items.push_back(e.value);
    }
    for (const syntax::Value& i : items)
        if (!plainValues(i, depth + 1)) return false;
    return true;
}

int32_t dictStatus(const syntax::Value& dict) {
    syntax::Dict d;
    if (d.read(dict)) {
        if (plainValues(dict)) return 0;
        theLog << logError << "PdfTools: a dictionary the update rewrites holds something that is no PDF value" << logEnd;
        return PDFSYNTAX_ERROR;
    }
    if (d.duplicate().empty()) return PDFSYNTAX_ERROR;
    theLog << logError << "PdfTools: a dictionary the update reads names " << d.duplicate() << " twice" << logEnd;
    return PDFDUPKEY_ERROR;
}

int32_t dictStatus(const rawPdf& raw, const Parsed& o, const syntax::Value& dict) {
    const int32_t st = dictStatus(dict);
    if (st == 0) return 0;
    syntax::Dict d;
    d.read(dict);
    if (st == PDFDUPKEY_ERROR)
        return raw.fail(st, o.place(d.duplicateAt()), "a dictionary the update reads names /" + d.duplicate() + " twice");
    return raw.fail(st, o.place(dict.begin), "a dictionary the update rewrites is damaged or holds something that is no PDF value");
}

std::string applySplices(const std::string& text, std::vector<Splice> edits) {
    std::stable_sort(edits.begin(), edits.end(), [](const Splice& a, const Splice& b) { return a.at < b.at; });
    // A value may follow its key with no space ("/SigFlags/X"); a new value
    // that starts or ends with a regular character must not merge with its neighbour.
    auto regular = [](char c) { return !syntax::isWhite(c) && !syntax::isDelimiter(c); };
    std::string out;
    size_t pos = 0;
    for (const Splice& e : edits) {
        out.append(text, pos, e.at - pos);
        if (!e.with.empty() && !out.empty() && regular(out.back()) && regular(e.with.front())) out += ' ';
        out += e.with;
        if (!e.with.empty() && e.to < text.size() && regular(e.with.back()) && regular(text[e.to])) out += ' ';
        pos = e.to;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string hexStrings(const std::string& value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() + value.size() / 4);
    const char* const b = value.data();
    const char* const e = b + value.size();
    const char* copied = b;
    syntax::Lexer lx(b, e);
    for (syntax::Token t = lx.next(); t.kind != syntax::Tok::End && t.kind != syntax::Tok::Error; t = lx.next()) {
        if (t.kind != syntax::Tok::String) continue;
        syntax::Value v;
        v.kind = syntax::Kind::String;
        v.begin = t.begin;
        v.end = t.end;
        out.append(copied, t.begin);
        out += '<';
        for (unsigned char c : stringBytes(v)) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        out += '>';
        copied = t.end;
    }
    out.append(copied, e);
    return out;
}

std::string objectText(int32_t n, int32_t g, const std::string& value) {
    return fmt("%d %d obj\n", n, g) + hexStrings(value) + "\r\nendobj\r\n";
}

} // namespace edit

using namespace edit;

namespace {

const char* plainKey(const char* key) { return key[0] == '/' ? key + 1 : key; }

std::string ref(int32_t n, int32_t g) { return fmt("%d %d R", n, g); }

} // namespace

int32_t pdfTools::getReference(const char* key, int32_t n) {
    theLog << logDebug << "PdfTools: getReference " << key << " for ObjID " << n << logEnd;
    Parsed o;
    if (!fp_pdf || !readParsed(fp_pdf->raw.get(), n, o) || o.v.kind != syntax::Kind::Dict) {
        theLog << logError << "PdfTools: getting object" << n << "failed." << logEnd;
        return PDFPARSE_ERROR;
    }
    syntax::Value v;
    if (!syntax::lookup(o.v, plainKey(key), v) || v.kind == syntax::Kind::Null) {
        theLog << logDebug << "PdfTools: getReference - search string not found, return 0" << logEnd;
        return 0;
    }
    if (v.kind == syntax::Kind::Dict) {
        // A direct dictionary needs no reference (its /Fields may be empty).
        syntax::Value f;
        if (syntax::lookup(v, "Fields", f)) {
            theLog << logDebug << "PdfTools: getReference maybe" << logEnd;
            return n;
        }
        theLog << logError << "PdfTools: getReference PDFPARSE_ERROR" << logEnd;
        return PDFPARSE_ERROR;
    }
    if (v.kind == syntax::Kind::Array) {
        std::vector<syntax::Value> items;
        if (!syntax::elements(v, items) || items.empty()) return PDFPARSE_ERROR;
        v = items[0];
    }
    if (v.kind != syntax::Kind::Ref || v.number > INT32_MAX) return PDFPARSE_ERROR;
    return static_cast<int32_t>(v.number);
}

int32_t pdfTools::findAPage() {
    const rawPdf* raw = fp_pdf ? fp_pdf->raw.get() : nullptr;
    auto refused = [&](int64_t at, const std::string& why) {
        theLog << logError << "PdfTools: findAPage - " << why << logEnd;
        return fail(PDFREFERENCE_ERROR, at, why);
    };
    Parsed cat;
    if (!raw || !readParsed(raw, raw->rootNumber(), cat) || cat.v.kind != syntax::Kind::Dict) {
        theLog << logError << "PdfTools: findAPage - getting pages object failed" << logEnd;
        return fail(PDFPARSE_ERROR, cat.object, "the catalog cannot be read");
    }
    syntax::Dict catalog;
    if (!catalog.read(cat.v)) return dictStatus(*raw, cat, cat.v);
    syntax::Value pages;
    if (!catalog.get("Pages", pages)) {
        theLog << logError << "PdfTools: findAPage - getting pages object failed" << logEnd;
        return fail(PDFFORMAT_ERROR, cat.place(cat.v.begin), "the catalog names no /Pages");
    }
    if (pages.kind != syntax::Kind::Ref || pages.number > INT32_MAX)
        return refused(cat.place(pages.begin), "/Pages is no reference");
    // The first page in document order, walked as viewers walk it: a node is what
    // its /Type says, or without one what its /Kids say; forms they read
    // differently are refused.
    struct Frame {
        std::vector<int32_t> kids;
        size_t next = 0;
    };
    constexpr size_t kMaxNodes = 100000;
    std::vector<Frame> stack;
    std::set<int32_t> visited;
    int32_t node = static_cast<int32_t>(pages.number);
    for (;;) {
        if (!visited.insert(node).second) {
            theLog << logError << "PdfTools: findAPage - page tree loops at object " << node << logEnd;
            return fail(PDFPARSE_ERROR, raw->objectAt(node), "the page tree loops");
        }
        if (visited.size() > kMaxNodes)
            return refused(raw->objectAt(node), "the page tree has too many nodes before its first page");
        Parsed o;
        if (!readParsed(raw, node, o) || o.v.kind != syntax::Kind::Dict) {
            theLog << logError << "PdfTools: findAPage - getting page object failed" << logEnd;
            return fail(PDFPARSE_ERROR, o.object, fmt("page tree node %d is no dictionary object", node));
        }
        syntax::Dict d;
        if (!d.read(o.v)) return dictStatus(*raw, o, o.v);
        syntax::Value kids, type;
        const bool hasKids = d.get("Kids", kids);
        const bool typed = d.get("Type", type);
        if (typed && !syntax::nameIs(type, "Pages") && !syntax::nameIs(type, "Page"))
            return refused(o.place(type.begin), fmt("object %d is neither /Pages nor /Page", node));
        if (typed && syntax::nameIs(type, "Pages") && !hasKids)
            return refused(o.object, fmt("/Pages node %d has no /Kids", node));
        if (typed && syntax::nameIs(type, "Page") && hasKids) return refused(o.place(kids.begin), fmt("page %d has /Kids", node));
        if (!hasKids) return node;
        Parsed indirect;
        const Parsed* holder = &o;
        if (kids.kind == syntax::Kind::Ref) {
            if (!readParsed(raw, kids.number, indirect))
                return fail(PDFPARSE_ERROR, o.place(kids.begin), "the /Kids array object cannot be read");
            kids = indirect.v;
            holder = &indirect;
        }
        std::vector<syntax::Value> items;
        if (!syntax::elements(kids, items)) {
            theLog << logError << "PdfTools: findAPage - getting page object failed" << logEnd;
            return fail(PDFPARSE_ERROR, holder->place(kids.begin), "/Kids is no array");
        }
        Frame f;
        for (const syntax::Value& k : items) {
            if (k.kind != syntax::Kind::Ref || k.number > INT32_MAX)
                return refused(holder->place(k.begin),
                               fmt("/Kids of node %d holds %s, no reference", node, k.text().substr(0, 40).c_str()));
            f.kids.push_back(static_cast<int32_t>(k.number));
        }
        if (stack.size() >= static_cast<size_t>(syntax::kMaxDepth)) {
            theLog << logError << "PdfTools: findAPage - page tree too deep" << logEnd;
            return fail(PDFPARSE_ERROR, o.object, "the page tree is nested too deeply");
        }
        stack.push_back(std::move(f));
        while (!stack.empty() && stack.back().next >= stack.back().kids.size()) stack.pop_back();
        if (stack.empty()) {
            theLog << logError << "PdfTools: findAPage - the page tree has no page" << logEnd;
            return fail(PDFFORMAT_ERROR, raw->objectAt(pages.number), "the page tree has no page");
        }
        node = stack.back().kids[stack.back().next++];
    }
}

int32_t pdfTools::checkCertification() {
    const rawPdf& raw = *fp_pdf->raw;
    // A value, or the object a reference names; holders keep what they read alive.
    Parsed held[4];
    size_t used = 0;
    auto resolve = [&](const Parsed& owner, syntax::Value& v, const Parsed*& holder) {
        holder = &owner;
        if (v.kind != syntax::Kind::Ref) return true;
        if (used == std::size(held) || !readParsed(&raw, v.number, held[used])) return false;
        holder = &held[used++];
        v = holder->v;
        return true;
    };
    Parsed cat;
    syntax::Value perms, docMdp, reference;
    const Parsed* permsAt = nullptr;
    if (!readParsed(&raw, raw.rootNumber(), cat) || !syntax::lookup(cat.v, "Perms", perms) ||
        !resolve(cat, perms, permsAt) || !syntax::lookup(perms, "DocMDP", docMdp) || docMdp.kind != syntax::Kind::Ref)
        return 0;
    const int64_t certAt = permsAt->place(docMdp.begin);
    Parsed sig;
    if (!readParsed(&raw, docMdp.number, sig) || !syntax::lookup(sig.v, "Reference", reference)) return 0;
    const Parsed* refAt = nullptr;
    std::vector<syntax::Value> items;
    if (!resolve(sig, reference, refAt) || !syntax::elements(reference, items)) return 0;
    for (syntax::Value item : items) {
        const Parsed* itemAt = nullptr;
        syntax::Value method, params, p;
        if (!resolve(*refAt, item, itemAt) || !syntax::lookup(item, "TransformMethod", method) ||
            !syntax::nameIs(method, "DocMDP"))
            continue;
        const Parsed* paramsAt = itemAt;
        // Without /P the permission is 2.
        if (!syntax::lookup(item, "TransformParams", params) || !resolve(*itemAt, params, paramsAt) ||
            !syntax::lookup(params, "P", p) || p.kind != syntax::Kind::Integer || p.number != 1)
            continue;
        theLog << logError << "PdfTools: the document is certified and permits no change" << logEnd;
        const int64_t where = paramsAt->place(p.begin);
        return fail(PDFCERTIFIED_ERROR, where >= 0 ? where : certAt, "the document is certified and permits no change");
    }
    return 0;
}

bool pdfTools::checkParam(const char* key, int32_t n, const char* value) {
    Parsed o;
    syntax::Value v;
    if (!fp_pdf || !readParsed(fp_pdf->raw.get(), n, o) || !syntax::lookup(o.v, plainKey(key), v) ||
        v.kind != syntax::Kind::Name || v.end - v.begin > 256)
        return false;
    return std::string(v.begin + 1, v.end).find(value) != std::string::npos;
}

namespace {

// The splice that adds reference r to the array under key of dict (inside owner's
// text); notArray when that value is neither an array nor a reference to an array.
int32_t arraySplice(const rawPdf& raw, const Parsed& owner, const syntax::Value& dict, const char* key,
                    const std::string& r, int32_t notArray, std::vector<Splice>& edits) {
    const char* base = owner.text.data();
    syntax::Value v;
    const size_t open = static_cast<size_t>(dict.begin - base) + 2;
    if (!syntax::lookup(dict, key, v) || v.kind == syntax::Kind::Null) {
        if (v.kind == syntax::Kind::Null && v.begin)
            edits.push_back({static_cast<size_t>(v.begin - base), static_cast<size_t>(v.end - base), "[" + r + "]"});
        else
            edits.push_back({open, open, fmt("/%s [", key) + r + "]"});
        return 0;
    }
    const size_t at = static_cast<size_t>(v.begin - base), to = static_cast<size_t>(v.end - base);
    if (v.kind == syntax::Kind::Array) {
        edits.push_back({at + 1, at + 1, r + " "});
        return 0;
    }
    if (v.kind == syntax::Kind::Ref) {
        // The array object stays as it is; this object gets a direct copy of
        // its elements and the new reference.
        Parsed arr;
        if (!readParsed(&raw, v.number, arr)) {
            theLog << logError << "PdfTools: the /" << key << " array object " << v.number << " cannot be read" << logEnd;
            return raw.fail(notArray, arr.object >= 0 ? arr.object : owner.place(v.begin),
                            fmt("the /%s array object %lld cannot be read", key, static_cast<long long>(v.number)));
        }
        if (arr.v.kind != syntax::Kind::Array) {
            theLog << logError << "PdfTools: /" << key << " refers to object " << v.number << ", which is not an array"
                   << logEnd;
            return raw.fail(notArray, arr.object,
                            fmt("/%s refers to object %lld, which is not an array", key, static_cast<long long>(v.number)));
        }
        if (!plainValues(arr.v)) {
            theLog << logError << "PdfTools: the /" << key << " array object " << v.number
                   << " holds something that is no PDF value" << logEnd;
            return raw.fail(PDFSYNTAX_ERROR, arr.object,
                            fmt("the /%s array object %lld holds something that is no PDF value", key,
                                static_cast<long long>(v.number)));
        }
        edits.push_back({at, to, std::string(arr.v.begin, arr.v.end - 1) + " " + r + "]"});
        return 0;
    }
    theLog << logError << "PdfTools: /" << key << " is not an array" << logEnd;
    return raw.fail(notArray, owner.place(v.begin), fmt("/%s is not an array", key));
}

} // namespace

int32_t pdfTools::fillRefInArray(int32_t n, const char* key, int32_t r, int32_t notArray, std::string& text) {
    const rawPdf* raw = fp_pdf ? fp_pdf->raw.get() : nullptr;
    Parsed o;
    if (!readParsed(raw, n, o)) {
        theLog << logError << "PdfTools: fillRefInArray - object with id " << n << " not found " << logEnd;
        return fail(PDFSYNTAX_ERROR, o.object, fmt("object %d cannot be read whole", n));
    }
    if (o.v.kind != syntax::Kind::Dict) {
        theLog << logError << "PdfTools: fillRefInArray - object with id " << n << " is not a dictionary " << logEnd;
        return fail(PDFSYNTAX_ERROR, o.object, fmt("object %d is not a dictionary", n));
    }
    if (int32_t st = dictStatus(*raw, o, o.v); st != 0) return st;
    std::vector<Splice> edits;
    int32_t st = arraySplice(*raw, o, o.v, plainKey(key), ref(r, 0), notArray, edits);
    if (st != 0) return st;
    text = objectText(n, o.generation, applySplices(o.text, edits));
    return 0;
}

int32_t pdfTools::generateTimeString(char* p) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    size_t n = std::strftime(p, 100, "/M(D:%Y%m%d%H%M%SZ)", &tm);
    theLog << logDebug << "PdfTools: generating time string: " << std::string(p, n) << logEnd;
    return static_cast<int32_t>(n);
}

// ------------------------------------------------------------------ the update

int32_t pdfTools::addSignatureDictionary(const SignRequest& req, bool qualified, int32_t number) {
    pdfUpdate& upd = *fp_pdf->upd;
    std::string s;
    if (timestampField) {
        // The time is the token's; a document timestamp names no signer.
        s = fmt("%d 0 obj\n<</Type/DocTimeStamp/Filter/Adobe.PPKLite/SubFilter/ETSI.RFC3161", number);
    } else {
        s = qualified ? fmt("%d 0 obj\n<</Type/Sig/Filter/qseal.ECDSA/SubFilter/ETSI.CAdES.detached/R %d", number, 119)
                      : fmt("%d 0 obj\n<</Type/Sig/Filter/Adobe.PPKMS/SubFilter/ETSI.CAdES.detached/R %d", number, 119);
        char timeText[101] = {};
        const int32_t timeLength = generateTimeString(timeText);
        s.append(timeText, static_cast<size_t>(timeLength));
        if (!req.signerName.empty()) s += "/Name(" + literal(req.signerName) + ")";
        if (!req.location.empty()) s += "/Location(" + literal(req.location) + ")";
        if (!req.reason.empty()) s += "/Reason(" + literal(req.reason) + ")";
    }
    s += "/ByteRange[";
    const int64_t byteRangePos = upd.currentOffset() + static_cast<int64_t>(s.size());
    s += "0 0000000000 0000000000 0000000]/Contents<";
    const int64_t contentsPos = upd.currentOffset() + static_cast<int64_t>(s.size()) - 1;
    if (contentsPos >= INT32_MAX) return PDFOFFSET_ERROR;
    s.append(static_cast<size_t>(gapDigits), '0');
    s += "> >>\r\nendobj\r\n";
    // Texts too long for the dictionary are refused, never cut.
    if (s.size() - static_cast<size_t>(gapDigits) > static_cast<size_t>(kSigDictCapacity - kSigGapDigits))
        return PDFSPACE_ERROR;
    int32_t st = upd.addNewObject(s, number);
    if (st == 0) {
        upd.setByteRangePosition(static_cast<int32_t>(byteRangePos));
        upd.setContentsPosition(static_cast<int32_t>(contentsPos), gapDigits + 2);
    }
    return st;
}

namespace {

// The splices that register reference r in the form dictionary form and set
// its SignaturesExist flag; every other entry stays byte for byte.
int32_t formSplices(const rawPdf& raw, const Parsed& owner, const syntax::Value& form, const std::string& r,
                    std::vector<Splice>& edits) {
    const char* base = owner.text.data();
    if (int32_t st = dictStatus(raw, owner, form); st != 0) return st;
    int32_t st = arraySplice(raw, owner, form, "Fields", r, PDFFIELDS_ERROR, edits);
    if (st != 0) return st;
    syntax::Value f;
    if (!syntax::lookup(form, "SigFlags", f)) {
        const size_t open = static_cast<size_t>(form.begin - base) + 2;
        edits.insert(edits.begin(), Splice{open, open, "/SigFlags 3"});
        return 0;
    }
    int64_t flags = -1;
    if (f.kind == syntax::Kind::Integer) {
        flags = f.number;
    } else if (f.kind == syntax::Kind::Ref) {
        Parsed o;
        if (readParsed(&raw, f.number, o) && o.v.kind == syntax::Kind::Integer) flags = o.v.number;
    }
    if (flags >= 0 && (flags & 1) && f.kind == syntax::Kind::Integer) return 0;
    // SignaturesExist (bit 1) is set; the other bits stay.
    const std::string with = flags >= 0 ? fmt("%lld", static_cast<long long>(flags | 1)) : std::string("3");
    edits.push_back({static_cast<size_t>(f.begin - base), static_cast<size_t>(f.end - base), with});
    return 0;
}

} // namespace

int32_t pdfTools::updateAcroForm(int32_t w) {
    pdfFile* f = fp_pdf.get();
    const rawPdf& raw = *f->raw;
    pdfUpdate& upd = *f->upd;
    const int32_t root = raw.rootNumber();
    Parsed cat;
    if (!readParsed(&raw, root, cat) || cat.v.kind != syntax::Kind::Dict) {
        theLog << logError << "PdfTools: reading the catalog failed" << logEnd;
        return fail(PDFSYNTAX_ERROR, cat.object, "the catalog cannot be read whole");
    }
    if (int32_t st = dictStatus(raw, cat, cat.v); st != 0) return st;
    const std::string r = ref(w, 0);
    const int32_t catGen = std::max(raw.generationOf(root), 0);
    syntax::Value acroForm;
    const bool present = syntax::lookup(cat.v, "AcroForm", acroForm) && acroForm.kind != syntax::Kind::Null;
    if (!present) {
        // A new form, and a new catalog version that names it.
        const int32_t d = upd.nextNumber();
        theLog << logDebug << "pdfTools: newAcroForm with id " << d << logEnd;
        int32_t st = upd.addNewObject(fmt("%d 0 obj\n<</Fields[%d 0 R]/SigFlags 3>>\r\nendobj\r\n", d, w), d);
        if (st < 0) return st;
        std::vector<Splice> edits;
        const size_t open = static_cast<size_t>(cat.v.begin - cat.text.data()) + 2;
        if (acroForm.kind == syntax::Kind::Null && acroForm.begin)
            edits.push_back({static_cast<size_t>(acroForm.begin - cat.text.data()), static_cast<size_t>(acroForm.end - cat.text.data()),
                             ref(d, 0)});
        else
            edits.push_back({open, open, fmt("/AcroForm %d 0 R", d)});
        return upd.addReplacedObject(objectText(root, catGen, applySplices(cat.text, edits)), root, catGen);
    }
    if (acroForm.kind == syntax::Kind::Dict) {
        std::vector<Splice> edits;
        int32_t st = formSplices(raw, cat, acroForm, r, edits);
        if (st != 0) return st;
        return upd.addReplacedObject(objectText(root, catGen, applySplices(cat.text, edits)), root, catGen);
    }
    if (acroForm.kind != syntax::Kind::Ref) {
        theLog << logError << "PdfTools: /AcroForm is neither a dictionary nor a reference" << logEnd;
        return fail(PDFFORMAT_ERROR, cat.place(acroForm.begin), "/AcroForm is neither a dictionary nor a reference");
    }
    Parsed form;
    if (!readParsed(&raw, acroForm.number, form) || form.v.kind != syntax::Kind::Dict) {
        theLog << logError << "PdfTools: the form object " << acroForm.number << " is not a dictionary" << logEnd;
        return fail(PDFFORMAT_ERROR, form.object >= 0 ? form.object : cat.place(acroForm.begin),
                    fmt("the form object %lld is not a dictionary", static_cast<long long>(acroForm.number)));
    }
    std::vector<Splice> edits;
    int32_t st = formSplices(raw, form, form.v, r, edits);
    if (st != 0) return st;
    const int32_t a = static_cast<int32_t>(acroForm.number);
    return upd.addReplacedObject(objectText(a, form.generation, applySplices(form.text, edits)), a,
                                 form.generation);
}

int32_t pdfTools::createSigUpdate(const SignRequest& request, bool qualified) {
    theLog << logDebug << "PdfTools: generating update for invisible signature" << logEnd;
    pdfFile* f = fp_pdf.get();
    if (!f || !f->raw || !f->raw->hasData() || f->raw->entryCount() <= 0 || f->raw->rootNumber() < 0) {
        theLog << logError << "pdfTools: initialize failed" << logEnd;
        if (f) f->status = PDFOBJNUM_ERROR;
        return fail(PDFOBJNUM_ERROR, -1, "no document is loaded");
    }
    // Whatever the steps did not record more closely is a fault of the update, not of a place.
    auto failed = [&](int32_t st) {
        if (st != 0) fail(st, -1, "the signature's update cannot be made");
        f->status = st;
        return st;
    };
    if (int32_t st = f->raw->checkEntries(); st != 0) return failed(st);
    // A document timestamp is no change a certification forbids (PAdES adds it to any document).
    if (!timestampField)
        if (int32_t st = checkCertification(); st != 0) return failed(st);
    if (!f->upd) {
        // New objects never take a number the document already uses somewhere.
        const int64_t highest = f->raw->highestUsedNumber();
        f->upd = std::make_unique<pdfUpdate>(*f->raw, kSigUpdateCapacity, highest + 1);
        if (!f->upd->numbersFit()) {
            theLog << logError << "PdfTools: object number " << highest << " leaves no room for new objects" << logEnd;
            return failed(fail(PDFOBJNUM_ERROR, -1, "no object number is left for the update"));
        }
    }
    pdfUpdate& upd = *f->upd;
    const rawPdf& raw = *f->raw;

    // Blank appearance.
    const int32_t blankNum = upd.nextNumber();
    folio::DSBlankObj blank(blankNum, f);
    int32_t st = upd.addNewObject(blank.getText(), blankNum);
    if (st < 0) {
        theLog << logError << "PdfTools: error adding blank object " << st << logEnd;
        theLog << logError << "pdfTools: error adding DSBlank Object " << st << logEnd;
        return failed(st);
    }
    theLog << logDebug << "pdfTools: DSBlank Object id = " << blankNum << logEnd;

    // Signature dictionary.
    const int32_t sigNum = upd.nextNumber();
    st = addSignatureDictionary(request, qualified, sigNum);
    if (st < 0) {
        theLog << logError << "pdfTools: error creating signature dictionary " << st << logEnd;
        return failed(st);
    }
    theLog << logDebug << "pdfTools: signatureDictionaryID = " << sigNum << logEnd;

    // First page.
    const int32_t page = findAPage();
    if (page <= 0) {
        theLog << logError << "pdfTools: error finding page " << page << logEnd;
        return failed(page < 0 ? page : PDFFORMAT_ERROR);
    }
    const int32_t pageGen = std::max(raw.generationOf(page), 0);
    theLog << logDebug << "pdfTools: pageObjectID = " << page << logEnd;

    // Signature field and widget.
    const int32_t widget = upd.nextNumber();
    // The field title joins fixed text and the title text into one string, in the title's encoding.
    const bool utf16 = isUtf16Text(request.title);
    const std::string titleText = utf16 ? request.title.substr(2) : request.title;
    const std::string fieldName =
        timestampField
            ? timestampFieldName(sigNum)
            : std::string(utf16 ? "\xFE\xFF" : "") +
                  escapeControls(asciiLike(qualified ? "Qualifizierte Tarvik Signatur - " : "Tarvik Signatur - ", utf16)) +
                  literal(titleText) + escapeControls(asciiLike(fmt(" (%d)", sigNum), utf16));
    std::string widgetText = fmt("%d 0 obj\n<</Rect[0.0 0.0 0.0 0.0]/Subtype/Widget/F 4/FT/Sig/P %d %d R/T(", widget, page,
                         pageGen) +
                     fieldName + fmt(")/V %d 0 R/AP<</N %d 0 R>>>>\r\nendobj\r\n", sigNum, blankNum);
    st = widgetText.size() <= kWidgetCapacity ? upd.addNewObject(widgetText, widget) : PDFSPACE_ERROR;
    if (st < 0) {
        theLog << logError << "pdfTools: error creating signature field " << st << logEnd;
        return failed(st);
    }
    theLog << logDebug << "pdfTools: lSigFieldNum = " << widget << logEnd;

    // The page's annotations.
    std::string pageText;
    st = fillRefInArray(page, "/Annots", widget, PDFANNOTS_ERROR, pageText);
    if (st == 0) st = upd.addReplacedObject(pageText, page, pageGen);
    if (st < 0) {
        theLog << logError << "PdfTools: return with error" << st << logEnd;
        return failed(st);
    }

    // AcroForm (and the catalog when the form is new or sits inside it).
    st = updateAcroForm(widget);
    if (st != 0) {
        theLog << logError << "PdfTools: UAF return with error " << st << logEnd;
        return failed(st);
    }
    theLog << logDebug << "PdfTools: updateAcroForm 0" << logEnd;

    widgetNum = widget;
    pageNum = page;
    sigDictNum = sigNum;
    st = upd.finishUpdate();
    theLog << logDebug << "PdfTools: createSigUpdate returns " << st << logEnd;
    return failed(st);
}

int32_t pdfTools::readBack(const std::vector<unsigned char>& prepared) const {
    return readBack(prepared.data(), prepared.size());
}

int32_t pdfTools::readBack(const unsigned char* prepared, size_t n, bool mapped) const {
    auto failed = [&](const char* why) {
        theLog << logError << "PdfTools: the prepared file does not read back: " << why << logEnd;
        return fail(PDFREADBACK_ERROR, -1, std::string("the prepared file does not read back: ") + why);
    };
    if (!fp_pdf || !fp_pdf->upd || n > static_cast<size_t>(INT32_MAX)) return failed("no update");
    std::unique_ptr<rawPdf> again = rawPdf::borrow("prepared", prepared, n, mapped);
    if (again->parseXref() != 0) return failed("cross-reference chain");
    // Held to the same cross-check as the input: every object, the update's included, is
    // where each repair reader would find it.
    if (again->checkEntries() != 0) {
        const Failure& f = again->failure();
        return failed((f.what + " (at " + std::to_string(f.offset) + ")").c_str());
    }
    Parsed sig, widget, page;
    if (!readParsed(again.get(), sigDictNum, sig) || sig.v.kind != syntax::Kind::Dict) return failed("signature dictionary");
    if (!readParsed(again.get(), widgetNum, widget) || widget.v.kind != syntax::Kind::Dict) return failed("widget");
    syntax::Value annots;
    std::vector<syntax::Value> items;
    if (!readParsed(again.get(), pageNum, page) || !syntax::lookup(page.v, "Annots", annots) ||
        !syntax::elements(annots, items))
        return failed("page annotations");
    // Every dictionary the update rewrote (catalog, page, form) reads back as one.
    for (const pdfUpdate::Entry& e : fp_pdf->upd->replacedObjects()) {
        Parsed o;
        if (!readParsed(again.get(), e.number, o) || o.v.kind != syntax::Kind::Dict || dictStatus(o.v) != 0)
            return failed("a rewritten object");
    }
    for (const syntax::Value& v : items)
        if (v.kind == syntax::Kind::Ref && v.number == widgetNum) return 0;
    return failed("the widget is not on the page");
}

// ------------------------------------------------------------------ digest

int32_t pdfTools::digestStep(HashResult& result) {
    const pdfUpdate& upd = *fp_pdf->upd;
    const rawPdf& raw = *fp_pdf->raw;
    const size_t in = static_cast<size_t>(raw.size());
    const size_t total = static_cast<size_t>(std::max(upd.total(), 0));
    const int64_t c = upd.contentsPosition();
    const size_t gap = static_cast<size_t>(gapDigits) + 2;
    if (c < static_cast<int64_t>(in) || static_cast<size_t>(c) - in > total || total - (static_cast<size_t>(c) - in) < gap ||
        (in > 0 && !raw.data())) {
        theLog << logError << "PdfTools: calculating the hash failed." << logEnd;
        return fail(PDFHASH_ERROR, -1, "the digest cannot be calculated");
    }
    const unsigned char* u = reinterpret_cast<const unsigned char*>(upd.buffer());
    const size_t before = static_cast<size_t>(c) - in;
    theLog << logDebug << "PdfTools: calculating SHA256 hash" << logEnd;
    // The input in slices, so that a mapped input's pages can go once digested.
    constexpr size_t kSlice = size_t(8) << 20;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data());
    for (size_t at = 0; ok && at < in; at += std::min(kSlice, in - at)) {
        ok = EVP_DigestUpdate(ctx, p + at, std::min(kSlice, in - at)) == 1;
        raw.releaseBehind(raw.data() + at + std::min(kSlice, in - at));
    }
    ok = ok && EVP_DigestUpdate(ctx, u, before) == 1 && EVP_DigestUpdate(ctx, u + before + gap, total - before - gap) == 1;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, md, &mdLen) == 1 && mdLen == 32;
    EVP_MD_CTX_free(ctx);
    raw.releaseBehind(nullptr);
    fp_pdf->hashAlgorithm = 2;
    if (!ok) {
        theLog << logError << "PdfTools: calculating the hash failed." << logEnd;
        return fail(PDFHASH_ERROR, -1, "the digest cannot be calculated");
    }
    result.digest.assign(md, md + mdLen);
    result.hashCode = kHashSelectorSha256;
    result.contentsOffset = c;
    fp_pdf->hashText = base64Encode(result.digest);
    theLog << logDebug << "PdfTools: calculated hash=" << fp_pdf->hashText << logEnd;
    return 0;
}

int32_t pdfTools::buildUpdate(const SignRequest& request, const SignOptions& options) {
    if (!fp_pdf) {
        theLog << logError << "PdfTools: no document loaded" << logEnd;
        return fail(PDFMEMORY_ERROR, -1, "no document is loaded");
    }
    int32_t& st = fp_pdf->status;
    if (st == 0 && options.hashSelector != kHashSelectorSha256) {
        theLog << logError << "PdfTools: unsupported hash selector " << options.hashSelector << logEnd;
        st = fail(PDFHASH_ERROR, -1, "unsupported hash selector");
    } else if (st == 0 && (options.signatureSize < 0 || options.signatureSize > kMaxSigGapDigits / 2)) {
        theLog << logError << "PdfTools: no gap of " << options.signatureSize << " bytes" << logEnd;
        st = fail(PDFSPACE_ERROR, -1, fmt("no gap of %d bytes", options.signatureSize));
    } else if (st == 0) {
        // Sized for the container when the caller knows it, else the usual gap.
        gapDigits = options.signatureSize > 0 ? 2 * options.signatureSize : kSigGapDigits;
        theLog << logDebug << "PdfTools: creating qualified signature update" << logEnd;
        st = createSigUpdate(request, options.qualified);
        theLog << logDebug << "PdfTools: create signature status : " << st << logEnd;
    }
    return st;
}

int32_t pdfTools::MobSig_getHash(const SignRequest& request, const SignOptions& options, HashResult& result) {
    int32_t st = buildUpdate(request, options);
    if (st == 0) st = fp_pdf->status = finishPrepared(result);
    theLog << "finished with error code " << st << logEnd;
    return st;
}

int32_t pdfTools::prepareUpdate(const SignRequest& request, const SignOptions& options, HashResult& result) {
    int32_t st = buildUpdate(request, options);
    if (st == 0) st = fp_pdf->status = digestStep(result);
    theLog << "finished with error code " << st << logEnd;
    return st;
}

int32_t pdfTools::finishPrepared(HashResult& result) {
    const pdfUpdate& upd = *fp_pdf->upd;
    HashResult h;
    int32_t st = digestStep(h);
    if (st != 0) return st;
    // The loaded bytes grow into the prepared file in place (room was reserved at load).
    std::vector<unsigned char> prepared;
    if (fp_pdf->raw->borrowedData()) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(fp_pdf->raw->data());
        prepared.reserve(static_cast<size_t>(fp_pdf->raw->size()) + static_cast<size_t>(upd.total()));
        prepared.assign(p, p + fp_pdf->raw->size());
    } else {
        prepared = fp_pdf->raw->releaseData();
    }
    const unsigned char* u = reinterpret_cast<const unsigned char*>(upd.buffer());
    prepared.insert(prepared.end(), u, u + upd.total());
    st = readBack(prepared);
    if (st == 0) {
        h.preparedPdf = std::move(prepared);
        result = std::move(h);
    }
    return st;
}

int32_t pdfTools::getTimestampHash(int32_t gapBytes, HashResult& result) { return timestampUpdate(gapBytes, result, true); }

int32_t pdfTools::prepareTimestampUpdate(int32_t gapBytes, HashResult& result) {
    return timestampUpdate(gapBytes, result, false);
}

int32_t pdfTools::timestampUpdate(int32_t gapBytes, HashResult& result, bool join) {
    if (!fp_pdf) {
        theLog << logError << "PdfTools: no document loaded" << logEnd;
        return fail(PDFMEMORY_ERROR, -1, "no document is loaded");
    }
    int32_t& st = fp_pdf->status;
    if (st == 0 && (gapBytes <= 0 || gapBytes > kMaxSigGapDigits / 2)) {
        theLog << logError << "PdfTools: no gap of " << gapBytes << " bytes" << logEnd;
        st = fail(PDFSPACE_ERROR, -1, fmt("no gap of %d bytes", gapBytes));
    } else if (st == 0) {
        gapDigits = 2 * gapBytes;
        timestampField = true;
        st = createSigUpdate(SignRequest{}, false);
        timestampField = false;
        if (st == 0) st = join ? finishPrepared(result) : digestStep(result);
    }
    theLog << "PdfTools: document timestamp prepared with status " << st << logEnd;
    return st;
}

std::string pdfTools::timestampFieldName(int32_t number) const {
    // The field's full name must be new to the form: the names of its top-level fields.
    std::set<std::string> taken;
    const rawPdf& raw = *fp_pdf->raw;
    Parsed cat, form, fields;
    syntax::Value acroForm, fv;
    const syntax::Value* formValue = nullptr;
    if (readParsed(&raw, raw.rootNumber(), cat) && syntax::lookup(cat.v, "AcroForm", acroForm)) {
        if (acroForm.kind == syntax::Kind::Dict) formValue = &acroForm;
        else if (acroForm.kind == syntax::Kind::Ref && readParsed(&raw, acroForm.number, form)) formValue = &form.v;
    }
    std::vector<syntax::Value> items;
    if (formValue && syntax::lookup(*formValue, "Fields", fv)) {
        if (fv.kind == syntax::Kind::Ref && readParsed(&raw, fv.number, fields)) fv = fields.v;
        syntax::elements(fv, items);
    }
    constexpr size_t kMaxFields = 100000;
    for (size_t i = 0; i < items.size() && i < kMaxFields; ++i) {
        Parsed f;
        syntax::Value t;
        if (items[i].kind == syntax::Kind::Ref && readParsed(&raw, items[i].number, f) && syntax::lookup(f.v, "T", t))
            taken.insert(textToUtf8(stringBytes(t)));
    }
    // Each field takes at most one name, so a free one lies within as many tries as there are fields.
    int64_t n = number;
    while (taken.count(fmt("Tarvik Zeitstempel (%lld)", static_cast<long long>(n)))) ++n;
    return fmt("Tarvik Zeitstempel (%lld)", static_cast<long long>(n));
}

// ------------------------------------------------------------------ embedding

int32_t placeSignature(std::vector<unsigned char>& pdf, int64_t c, const std::string& hex) {
    // The gap: "<", only "0" digits as prepared, then ">".
    size_t end = 0;
    if (c >= 0 && c < static_cast<int64_t>(pdf.size()) && pdf[static_cast<size_t>(c)] == '<') {
        end = static_cast<size_t>(c) + 1;
        while (end < pdf.size() && pdf[end] == '0') ++end;
        if (end >= pdf.size() || pdf[end] != '>') end = 0;
    }
    if (end == 0) {
        theLog << logError << "PdfTools: no signature gap at offset " << c << logEnd;
        return PDFFORMAT_ERROR;
    }
    const size_t digits = end - static_cast<size_t>(c) - 1;
    if (hex.size() > digits) {
        theLog << logError << "PdfTools: signature of " << hex.size() << " digits does not fit the gap of " << digits
               << logEnd;
        return PDFSPACE_ERROR;
    }
    for (char ch : hex)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f'))) {
            theLog << logError << "PdfTools: signature text is not hexadecimal" << logEnd;
            return PDFFORMAT_ERROR;
        }
    std::memcpy(pdf.data() + c + 1, hex.data(), hex.size());
    return 0;
}

int32_t placeSignature(const std::vector<unsigned char>& prepared, int64_t c, const std::string& hex,
                       std::vector<unsigned char>& out) {
    out = prepared;
    int32_t st = placeSignature(out, c, hex);
    if (st != 0) out.clear();
    return st;
}

} // namespace Tarvik::qseal
