#include "pdf/PdfTools.h"
#include "pdf/PdfText.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "support/Base64.h"
#include "pdf/Folio.h"
#include "pdf/Scan.h"
#include "support/Log.h"
#include "token/Digest.h"

namespace Tarvik::qseal {

namespace {

using scan::fmt;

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

std::unique_ptr<pdfObject> makeObject(const std::string& text, size_t capacity) {
    if (capacity > INT32_MAX || text.size() > capacity) return nullptr;
    auto o = std::make_unique<pdfObject>(static_cast<int32_t>(capacity));
    o->append(text);
    return o;
}

constexpr int32_t kSigDictCapacity = 19456;

} // namespace

pdfTools::pdfTools() {
    const char* cur = std::setlocale(LC_ALL, nullptr);
    savedLocale = cur ? cur : "C";
    std::setlocale(LC_ALL, "C");
}

pdfTools::~pdfTools() {
    fp_pdf.reset();
    std::setlocale(LC_ALL, savedLocale.c_str());
}

// ------------------------------------------------------------------ loading

int32_t pdfTools::load(const std::vector<unsigned char>& bytes, const std::string& name) {
    return load(bytes.data(), bytes.size(), name);
}

int32_t pdfTools::load(const unsigned char* bytes, size_t n, const std::string& name) {
    theLog << logDebug << "PdfTools: load " << name << logEnd;
    fp_pdf = std::make_unique<pdfFile>();
    fp_pdf->name = name;
    if (n > static_cast<size_t>(INT32_MAX) - updateReserve) {
        theLog << logError << "PdfTools: document too large: " << n << logEnd;
        return fp_pdf->status = PDFOFFSET_ERROR;
    }
    std::unique_ptr<rawPdf> raw;
    try {
        raw = std::make_unique<rawPdf>(name, bytes, n, kSigUpdateCapacity);
    } catch (const std::bad_alloc&) {
        theLog << logError << "PdfTools: memory allocation error" << logEnd;
        return fp_pdf->status = PDFMEMORY_ERROR;
    }
    theLog << logDebug << "PdfTools: copy data to rawPdf struct" << logEnd;
    return loadRaw(std::move(raw), name);
}

int32_t pdfTools::load(std::vector<unsigned char>&& bytes, const std::string& name) {
    theLog << logDebug << "PdfTools: load " << name << logEnd;
    fp_pdf = std::make_unique<pdfFile>();
    fp_pdf->name = name;
    if (bytes.size() > static_cast<size_t>(INT32_MAX) - updateReserve) {
        theLog << logError << "PdfTools: document too large: " << bytes.size() << logEnd;
        return fp_pdf->status = PDFOFFSET_ERROR;
    }
    std::unique_ptr<rawPdf> raw;
    try {
        raw = std::make_unique<rawPdf>(name, std::move(bytes), kSigUpdateCapacity);
    } catch (const std::bad_alloc&) {
        theLog << logError << "PdfTools: memory allocation error" << logEnd;
        return fp_pdf->status = PDFMEMORY_ERROR;
    }
    return loadRaw(std::move(raw), name);
}

int32_t pdfTools::loadRaw(std::unique_ptr<rawPdf> raw, const std::string&) {
    theLog << logDebug << "PdfTools: parse the pdf trailer" << logEnd;
    int32_t st;
    try {
        st = raw->parseXref();
    } catch (const std::bad_alloc&) {
        theLog << logError << "PdfTools: memory allocation error" << logEnd;
        st = PDFMEMORY_ERROR;
    }
    if (st == 0 && raw->encrypted()) {
        theLog << logError << "PdfTools: pdf is encrypted" << logEnd;
        st = PDFENCRYPTED_ERROR;
        raw->releaseData();
    }
    fp_pdf->raw = std::move(raw);
    fp_pdf->status = st;
    return st;
}

// ------------------------------------------------------------------ queries

int32_t pdfTools::getReference(const char* key, int32_t n) {
    theLog << logDebug << "PdfTools: getReference " << key << " for ObjID " << n << logEnd;
    std::unique_ptr<pdfObject> obj = (fp_pdf && fp_pdf->raw) ? fp_pdf->raw->getObject(n) : nullptr;
    if (!obj) {
        theLog << logError << "PdfTools: getting object" << n << "failed." << logEnd;
        return PDFPARSE_ERROR;
    }
    const char* s = obj->find(key);
    if (!s) {
        theLog << logDebug << "PdfTools: getReference - search string not found, return 0" << logEnd;
        return 0;
    }
    const char* end = obj->data() + obj->length();
    const char* ke = s + std::strlen(key);
    auto dictAt = [&](const char* p) { return end - p >= 2 && p[0] == '<' && p[1] == '<'; };
    // A direct dictionary needs no reference after it (its /Fields may be empty).
    if (dictAt(ke) || dictAt(ke + 1)) {
        if (obj->find("/Fields")) {
            theLog << logError << "PdfTools: getReference maybe" << logEnd;
            return n;
        }
        theLog << logError << "PdfTools: getting object" << n << "failed." << logEnd;
        theLog << logError << "PdfTools: getReference PDFPARSE_ERROR" << logEnd;
        return PDFPARSE_ERROR;
    }
    const char* r = scan::find(ke, end, "R");
    if (!r) return PDFPARSE_ERROR;
    const char* p = static_cast<const char*>(std::memchr(ke, '[', static_cast<size_t>(r - ke)));
    p = p ? p + 1 : ke;
    int32_t a;
    if (!scan::readInt(p, r, a)) return PDFPARSE_ERROR;
    return a;
}

int32_t pdfTools::findAPage() {
    int32_t root = (fp_pdf && fp_pdf->raw) ? fp_pdf->raw->rootNumber() : -1;
    int32_t p = getReference("Pages", root);
    if (p <= 0) {
        theLog << logError << "PdfTools: findAPage - getting pages object failed" << logEnd;
        return p;
    }
    std::set<int32_t> visited{p};
    for (;;) {
        int32_t k = getReference("Kids", p);
        if (k == 0) return p;
        if (k < 0) {
            theLog << logError << "PdfTools: findAPage - getting page object failed" << logEnd;
            return k;
        }
        if (!visited.insert(k).second) {
            theLog << logError << "PdfTools: findAPage - page tree loops at object " << k << logEnd;
            return PDFPARSE_ERROR;
        }
        p = k;
    }
}

bool pdfTools::checkParam(const char* key, int32_t n, const char* value) {
    std::unique_ptr<pdfObject> obj = (fp_pdf && fp_pdf->raw) ? fp_pdf->raw->getObject(n) : nullptr;
    if (!obj) return false;
    const char* s = obj->find(key);
    if (!s) return false;
    const char* end = obj->data() + obj->length();
    const char* p = s + std::strlen(key);
    while (p < end && *p != '/' && *p != '>') ++p;
    if (p >= end) return false;
    const char* t = ++p;
    while (p < end && *p != ' ' && *p != '/' && *p != '>' && *p != '\n' && *p != '\r') ++p;
    if (p - t > 255) return false;
    return std::string(t, p).find(value) != std::string::npos;
}

std::unique_ptr<pdfObject> pdfTools::fillRefInArray(int32_t n, const char* key, int32_t r, int32_t& out) {
    std::unique_ptr<pdfObject> obj = (fp_pdf && fp_pdf->raw) ? fp_pdf->raw->getObject(n) : nullptr;
    if (!obj) {
        theLog << logError << "PdfTools: fillRefInArray - object with id " << n << " not found " << logEnd;
        return nullptr;
    }
    if (obj->length() == 0) {
        theLog << logError << "PdfTools: fillRefInArray - object with id " << n << " has no data " << logEnd;
        return nullptr;
    }
    std::string text = obj->text();
    if (text.find("endobj") == std::string::npos) text += "\nendobj\n";
    size_t capacity = text.size() + 2048;
    const std::string k = key;
    std::string nt;
    size_t kp = text.find(k);
    if (kp == std::string::npos) {
        if (text.compare(0, 2, "<<") != 0) return nullptr;
        nt = fmt("%d %d obj\n<<%s [%d %d R]", n, 0, key, r, 0) + text.substr(2);
    } else {
        size_t i = text.find_first_of("[/>123456789", kp + k.size());
        if (i == std::string::npos) return nullptr;
        if (text[i] == '[') {
            nt = fmt("%d %d obj\n", n, 0) + text.substr(0, i + 1) + fmt("%d %d R ", r, 0) + text.substr(i + 1);
        } else if (text[i] >= '1' && text[i] <= '9') {
            const char* p = text.data() + i;
            const char* e = text.data() + text.size();
            int32_t a, g;
            if (!scan::readInt(p, e, a) || !scan::readInt(p, e, g)) return nullptr;
            std::string arr;
            if (!fp_pdf->raw->readObjectText(a, arr)) return nullptr;
            size_t ob = arr.find('['), cb = arr.find(']');
            if (ob == std::string::npos || cb == std::string::npos || cb < ob) return nullptr;
            std::string inner = arr.substr(ob + 1, cb - ob - 1);
            size_t rp = text.find('R', i);
            if (rp == std::string::npos) return nullptr;
            // The old elements can be many; room for them comes on top.
            capacity += inner.size();
            nt = fmt("%d %d obj ", n, 0) + text.substr(0, i) + "[" + inner + fmt(" %d %d R]", r, 0) +
                 text.substr(rp + 1);
        } else {
            return nullptr;
        }
    }
    auto o = makeObject(nt, capacity);
    if (o) out = n;
    return o;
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
    std::string s = qualified
        ? fmt("%d 0 obj\n<</Type/Sig/Filter/qseal.ECDSA/SubFilter/ETSI.CAdES.detached/R %d", number, 119)
        : fmt("%d 0 obj\n<</Type/Sig/Filter/Adobe.PPKMS/SubFilter/ETSI.CAdES.detached/R %d", number, 119);
    char tb[101] = {};
    int32_t tl = generateTimeString(tb);
    s.append(tb, static_cast<size_t>(tl));
    if (!req.signerName.empty()) s += "/Name(" + literal(req.signerName) + ")";
    if (!req.location.empty()) s += "/Location(" + literal(req.location) + ")";
    if (!req.reason.empty()) s += "/Reason(" + literal(req.reason) + ")";
    s += "/ByteRange[";
    const int64_t byteRangePos = upd.currentOffset() + static_cast<int64_t>(s.size());
    s += "0 0000000000 0000000000 0000000]/Contents<";
    const int64_t contentsPos = upd.currentOffset() + static_cast<int64_t>(s.size()) - 1;
    if (contentsPos >= INT32_MAX) return PDFOFFSET_ERROR;
    s.append(kSigGapDigits, '0');
    s += "> >>\r\nendobj\r\n";
    // Texts too long for the dictionary are refused, never cut.
    if (s.size() > static_cast<size_t>(kSigDictCapacity)) return PDFSPACE_ERROR;
    auto o = makeObject(s, kSigDictCapacity);
    int32_t st = upd.addNewObject(*o, number);
    if (st == 0) {
        upd.setByteRangePosition(static_cast<int32_t>(byteRangePos));
        upd.setContentsPosition(static_cast<int32_t>(contentsPos));
    }
    return st;
}

int32_t pdfTools::updateAcroForm(int32_t a, int32_t w) {
    if (checkParam("/FT", a, "Sig")) {
        theLog << logError << "PdfTools: checkParam returns false" << logEnd;
        return 0;
    }
    int32_t out = -1;
    std::unique_ptr<pdfObject> o = fillRefInArray(a, "/Fields", w, out);
    if (!o) {
        theLog << logError << "PdfTools: updateAcroForm return with PDFFORMAT_ERROR" << logEnd;
        return PDFFORMAT_ERROR;
    }
    if (!o->find("/SigFlags")) {
        // The flags belong in the AcroForm dictionary, also when it sits inside the catalog.
        char* at = o->find("<<");
        if (char* direct = o->find("/AcroForm")) {
            char* inner = o->find("<<", direct);
            char* ref = o->find("R", direct);
            if (inner && (!ref || inner < ref)) at = inner;
        }
        if (at) o->insertSigFlags(at + 2);
    }
    int32_t st = fp_pdf->upd->addReplacedObject(*o, out, 0);
    if (st < 0) {
        theLog << logError << "PdfTools: updateAcroForm return with error" << st << logEnd;
        return st;
    }
    return 0;
}

int32_t pdfTools::createSigUpdate(const SignRequest& request, bool qualified) {
    theLog << logDebug << "PdfTools: generating update for invisible signature" << logEnd;
    pdfFile* f = fp_pdf.get();
    if (!f || !f->raw || !f->raw->hasData() || f->raw->entryCount() <= 0 || f->raw->rootNumber() < 0) {
        theLog << logError << "pdfTools: initialize failed" << logEnd;
        if (f) f->status = PDFOBJNUM_ERROR;
        return PDFOBJNUM_ERROR;
    }
    if (!f->upd) f->upd = std::make_unique<pdfUpdate>(*f->raw, kSigUpdateCapacity);
    pdfUpdate& upd = *f->upd;
    const rawPdf& raw = *f->raw;
    auto fail = [&](int32_t st) { f->status = st; return st; };

    // Blank appearance.
    const int32_t blankNum = upd.nextNumber();
    folio::DSBlankObj blank(blankNum, f);
    std::string bt = blank.getText();
    auto bo = makeObject(bt.substr(0, static_cast<size_t>(blank.getLength())), 1024);
    int32_t st = bo ? upd.addNewObject(*bo, blankNum) : PDFSPACE_ERROR;
    if (st < 0) {
        theLog << logError << "PdfTools: error adding blank object " << st << logEnd;
        theLog << logError << "pdfTools: error adding DSBlank Object " << st << logEnd;
        return fail(st);
    }
    theLog << logDebug << "pdfTools: DSBlank Object id = " << blankNum << logEnd;

    // Signature dictionary.
    const int32_t sigNum = upd.nextNumber();
    st = addSignatureDictionary(request, qualified, sigNum);
    if (st < 0) {
        theLog << logError << "pdfTools: error creating signature dictionary " << st << logEnd;
        return fail(st);
    }
    theLog << logDebug << "pdfTools: signatureDictionaryID = " << sigNum << logEnd;

    // First page.
    const int32_t page = findAPage();
    if (page < 0) {
        theLog << logError << "pdfTools: error finding page " << page << logEnd;
        return fail(page);
    }
    theLog << logDebug << "pdfTools: pageObjectID = " << page << logEnd;

    // Signature field and widget.
    const int32_t widget = upd.nextNumber();
    // The field title joins fixed text and the title text into one string, in the title's encoding.
    const bool utf16 = isUtf16Text(request.title);
    const std::string titleText = utf16 ? request.title.substr(2) : request.title;
    const std::string fieldName =
        std::string(utf16 ? "\xFE\xFF" : "") +
        escapeControls(asciiLike(qualified ? "Qualifizierte Tarvik Signatur - " : "Tarvik Signatur - ", utf16)) +
        literal(titleText) + escapeControls(asciiLike(fmt(" (%d)", sigNum), utf16));
    std::string wt = fmt("%d 0 obj\n<</Rect[0.0 0.0 0.0 0.0]/Subtype/Widget/F 4/FT/Sig/P %d 0 R/T(%s)/V %d 0 R/AP<</N %d 0 R>>>>\r\nendobj\r\n",
                         widget, page, fieldName.c_str(), sigNum, blankNum);
    auto wo = makeObject(wt, 2048);
    st = wo ? upd.addNewObject(*wo, widget) : PDFSPACE_ERROR;
    if (st < 0) {
        theLog << logError << "pdfTools: error creating signature field " << st << logEnd;
        return fail(st);
    }
    theLog << logDebug << "pdfTools: lSigFieldNum = " << widget << logEnd;

    // The page's annotations.
    int32_t out = -1;
    std::unique_ptr<pdfObject> po = fillRefInArray(page, "/Annots", widget, out);
    if (!po) {
        st = PDFFORMAT_ERROR;
    } else if (po->length() > 0) {
        st = upd.addReplacedObject(*po, out, 0);
    } else {
        theLog << logError << "pdfTools: lObject->data == nullptr " << logEnd;
    }
    if (st < 0) {
        theLog << logError << "PdfTools: return with error" << st << logEnd;
        return fail(st);
    }

    // AcroForm.
    const int32_t a = getReference("/AcroForm", raw.rootNumber());
    int32_t acroNum = -1;
    if (a == 0) {
        acroNum = upd.nextNumber();
        theLog << logDebug << "pdfTools: newAcroForm with id " << acroNum << logEnd;
        auto ao = makeObject(fmt("%d 0 obj\n<</Fields[%d 0 R]/SigFlags 3>>\r\nendobj\r\n", acroNum, widget), 2048);
        st = upd.addNewObject(*ao, acroNum);
    } else {
        int32_t r = updateAcroForm(a, widget);
        if (r != 0) {
            theLog << logError << "PdfTools: UAF return with error " << r << logEnd;
            return fail(r);
        }
        theLog << logDebug << "PdfTools: updateAcroForm 0" << logEnd;
    }
    if (st < 0) {
        theLog << logError << "PdfTools: 1 return with error " << st << logEnd;
        return fail(st);
    }

    // A new catalog version that names the new AcroForm.
    if (a == 0) {
        std::string cat;
        if (!raw.readObjectText(raw.rootNumber(), cat) || cat.compare(0, 2, "<<") != 0) {
            theLog << logError << "PdfTools: reading the catalog failed" << logEnd;
            return fail(PDFPARSE_ERROR);
        }
        if (cat.find("endobj") == std::string::npos) cat += "\nendobj\n";
        std::string ct = fmt("%d %d obj\n<</AcroForm %d 0 R", raw.rootNumber(), raw.rootGeneration(), acroNum) +
                         cat.substr(2);
        auto co = makeObject(ct, cat.size() + 100);
        st = co ? upd.addReplacedObject(*co, raw.rootNumber(), raw.rootGeneration()) : PDFSPACE_ERROR;
        if (st < 0) {
            theLog << logError << "PdfTools: 2 return with error " << st << logEnd;
            return fail(st);
        }
    }

    st = upd.finishUpdate();
    theLog << logDebug << "PdfTools: createSigUpdate returns " << st << logEnd;
    return fail(st);
}

// ------------------------------------------------------------------ digest

int32_t pdfTools::digestStep(std::vector<unsigned char>& pdf, std::vector<unsigned char>& digest) {
    const size_t c = static_cast<size_t>(fp_pdf->upd->contentsPosition());
    const size_t S = pdf.size();
    if (c + kSigGapSize > S) {
        theLog << logError << "PdfTools: calculating the hash failed." << logEnd;
        return PDFHASH_ERROR;
    }
    const size_t tail = S - c - kSigGapSize;
    unsigned char* p = pdf.data();
    // The short tail moves next to the first range for one digest call over
    // contiguous bytes, and moves back afterwards.
    std::memmove(p + c, p + c + kSigGapSize, tail);
    theLog << logDebug << "PdfTools: calculating SHA256 hash" << logEnd;
    bool ok = computeDigest(p, c + tail, digest, HashSHA256, false);
    std::memmove(p + c + kSigGapSize, p + c, tail);
    p[c] = '<';
    std::memset(p + c + 1, '0', kSigGapDigits);
    p[c + kSigGapSize - 1] = '>';
    fp_pdf->hashAlgorithm = 2;
    if (!ok) {
        theLog << logError << "PdfTools: calculating the hash failed." << logEnd;
        return PDFHASH_ERROR;
    }
    theLog << logDebug << "PdfTools: encode hash in base64" << logEnd;
    fp_pdf->hashText = base64Encode(digest);
    theLog << logDebug << "PdfTools: calculated hash=" << fp_pdf->hashText << logEnd;
    return 0;
}

int32_t pdfTools::MobSig_getHash(const SignRequest& request, const SignOptions& options, HashResult& result) {
    if (!fp_pdf) {
        theLog << logError << "PdfTools: no document loaded" << logEnd;
        return PDFMEMORY_ERROR;
    }
    int32_t& st = fp_pdf->status;
    if (st == 0 && options.hashSelector != kHashSelectorSha256) {
        theLog << logError << "PdfTools: unsupported hash selector " << options.hashSelector << logEnd;
        st = PDFHASH_ERROR;
    } else if (st == 0) {
        theLog << logDebug << "PdfTools: creating qualified signature update" << logEnd;
        st = createSigUpdate(request, options.qualified);
        theLog << logDebug << "PdfTools: create signature status : " << st << logEnd;
        if (st == 0) {
            const pdfUpdate& upd = *fp_pdf->upd;
            // The loaded bytes grow into the prepared file in place (room was reserved at load).
            std::vector<unsigned char> prepared = fp_pdf->raw->releaseData();
            const unsigned char* u = reinterpret_cast<const unsigned char*>(upd.buffer());
            prepared.insert(prepared.end(), u, u + upd.total());
            std::vector<unsigned char> digest;
            st = digestStep(prepared, digest);
            if (st == 0) {
                result.digest = base64Decode(fp_pdf->hashText);
                result.hashCode = options.hashSelector;
                result.contentsOffset = upd.contentsPosition();
                result.preparedPdf = std::move(prepared);
            }
        }
    }
    theLog << "finished with error code " << st << logEnd;
    return st;
}

// ------------------------------------------------------------------ embedding

int32_t placeSignature(std::vector<unsigned char>& pdf, int64_t c, const std::string& hex) {
    if (c < 0 || c + kSigGapSize > static_cast<int64_t>(pdf.size()) || pdf[static_cast<size_t>(c)] != '<' ||
        pdf[static_cast<size_t>(c) + kSigGapSize - 1] != '>') {
        theLog << logError << "PdfTools: no signature gap at offset " << c << logEnd;
        return PDFFORMAT_ERROR;
    }
    if (hex.size() > static_cast<size_t>(kSigGapDigits)) {
        theLog << logError << "PdfTools: signature of " << hex.size() << " digits does not fit the gap" << logEnd;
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
