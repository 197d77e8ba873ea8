#pragma once
// Text for PDF text strings (/Reason, /Location, /Name, /T): PDFDocEncoding when
// every character has a code there, else UTF-16BE with its byte-order mark.

#include <string>

namespace Tarvik { namespace qseal {

// utf8: the text as typed (bytes that are not UTF-8 are taken as Latin-1).
std::string pdfTextString(const std::string& utf8);

// True when the text is UTF-16BE with its byte-order mark.
bool isUtf16Text(const std::string& text);

// An ASCII text in the form of another: unchanged for PDFDocEncoding, UTF-16BE
// without a byte-order mark for UTF-16 texts (to join it to one).
std::string asciiLike(const std::string& ascii, bool utf16);

}} // namespace Tarvik::qseal
