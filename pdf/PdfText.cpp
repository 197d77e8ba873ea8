#include "pdf/PdfText.h"

#include <cstdint>
#include <vector>

namespace Tarvik { namespace qseal {

namespace {

// Code points of PDFDocEncoding that differ from Latin-1.
struct Special { uint32_t cp; unsigned char code; };
const Special specials[] = {
    {0x02D8, 0x18}, {0x02C7, 0x19}, {0x02C6, 0x1A}, {0x02D9, 0x1B}, {0x02DD, 0x1C}, {0x02DB, 0x1D},
    {0x02DA, 0x1E}, {0x02DC, 0x1F}, {0x2022, 0x80}, {0x2020, 0x81}, {0x2021, 0x82}, {0x2026, 0x83},
    {0x2014, 0x84}, {0x2013, 0x85}, {0x0192, 0x86}, {0x2044, 0x87}, {0x2039, 0x88}, {0x203A, 0x89},
    {0x2212, 0x8A}, {0x2030, 0x8B}, {0x201E, 0x8C}, {0x201C, 0x8D}, {0x201D, 0x8E}, {0x2018, 0x8F},
    {0x2019, 0x90}, {0x201A, 0x91}, {0x2122, 0x92}, {0xFB01, 0x93}, {0xFB02, 0x94}, {0x0141, 0x95},
    {0x0152, 0x96}, {0x0160, 0x97}, {0x0178, 0x98}, {0x017D, 0x99}, {0x0131, 0x9A}, {0x0142, 0x9B},
    {0x0153, 0x9C}, {0x0161, 0x9D}, {0x017E, 0x9E}, {0x20AC, 0xA0},
};

// PDFDocEncoding code of a code point, or -1.
int pdfDocCode(uint32_t cp) {
    if (cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp <= 0x7E)) return static_cast<int>(cp);
    if (cp >= 0xA1 && cp <= 0xFF && cp != 0xAD) return static_cast<int>(cp);
    for (const Special& s : specials)
        if (s.cp == cp) return s.code;
    return -1;
}

std::vector<uint32_t> decodeUtf8(const std::string& s) {
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = len > 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 0x2) ok = false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                   (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
            ok = false;
        if (!ok) {
            out.push_back(c);  // a stray byte is taken as Latin-1
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

void putUtf16(std::string& out, uint32_t cp) {
    auto unit = [&](uint32_t u) {
        out.push_back(static_cast<char>((u >> 8) & 0xFF));
        out.push_back(static_cast<char>(u & 0xFF));
    };
    if (cp >= 0x10000) {
        cp -= 0x10000;
        unit(0xD800 + (cp >> 10));
        unit(0xDC00 + (cp & 0x3FF));
    } else {
        unit(cp);
    }
}

} // namespace

std::string pdfTextString(const std::string& utf8) {
    const std::vector<uint32_t> cps = decodeUtf8(utf8);
    std::string doc;
    doc.reserve(cps.size());
    bool fits = true;
    for (uint32_t cp : cps) {
        const int code = pdfDocCode(cp);
        if (code < 0) {
            fits = false;
            break;
        }
        doc.push_back(static_cast<char>(code));
    }
    if (fits) return doc;
    std::string utf16 = "\xFE\xFF";
    for (uint32_t cp : cps) putUtf16(utf16, cp);
    return utf16;
}

bool isUtf16Text(const std::string& text) {
    return text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFE && static_cast<unsigned char>(text[1]) == 0xFF;
}

std::string asciiLike(const std::string& ascii, bool utf16) {
    if (!utf16) return ascii;
    std::string out;
    for (char c : ascii) putUtf16(out, static_cast<unsigned char>(c));
    return out;
}

}} // namespace Tarvik::qseal
