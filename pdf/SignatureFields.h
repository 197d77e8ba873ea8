#pragma once
// The signatures of a document as verify finds them: the signature fields of the form,
// and signature widgets that the pages show but the form does not list. Also the strict
// reading of a signature dictionary's /ByteRange and where its /Contents lie in the file.

#include "pdf/PdfSyntax.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik::qseal {

class rawPdf;

struct FoundSignature {
    std::string field;         // full field name, UTF-8
    bool inForm = true;        // false: a widget on a page that /Fields does not reach
    int32_t fieldNumber = -1;  // the field (or widget) object
    std::string dict;          // the signature dictionary's value
    int64_t dictOffset = -1;   // where dict stands in the file; -1 not as plain bytes (object stream)
    int64_t dictNumber = -1;   // the signature dictionary's object; -1 written into the field
};

// Fields of /Fields depth first, then widgets from the pages in page order; each
// signature dictionary once.
std::vector<FoundSignature> findSignatures(const rawPdf& raw);

// /ByteRange of a signature dictionary: exactly four non-negative integers (no reals, no
// references), ascending, the first at 0, both ranges inside size. Empty when so,
// else the reason.
std::string readByteRange(const std::string& dict, int64_t size, int64_t range[4]);

// Empty when the gap between the ranges is exactly the dictionary's /Contents hex string
// as it stands in the file; else the reason. der receives the string's bytes.
std::string contentsInGap(const FoundSignature& sig, const int64_t range[4], std::vector<unsigned char>& der);

// The bytes of a literal or hexadecimal string value.
std::string stringBytes(const syntax::Value& v);
// A PDF text string (PDFDocEncoding taken as Latin-1, or UTF-16BE with its mark) as UTF-8.
std::string textToUtf8(const std::string& bytes);
// The value of key in the dictionary text, as a name (without "/"), or as string bytes.
std::string dictName(const std::string& dict, const char* key);
std::string dictString(const std::string& dict, const char* key);

} // namespace Tarvik::qseal
