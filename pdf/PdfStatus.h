#pragma once
// Status codes of the PDF engine: 0 is success, every failure is negative.

#include <cstdint>

namespace Tarvik::qseal {

constexpr int32_t PDF_OK = 0;
constexpr int32_t PDFMEMORY_ERROR = -1;
constexpr int32_t PDFPARSE_ERROR = -3;
constexpr int32_t PDFFORMAT_ERROR = -4;
constexpr int32_t PDFSPACE_ERROR = -5;
constexpr int32_t PDFOBJNUM_ERROR = -7;
constexpr int32_t PDFENCRYPTED_ERROR = -10;
constexpr int32_t PDFOFFSET_ERROR = -12;
constexpr int32_t PDFHASH_ERROR = -13;
constexpr int32_t PDFXREFSTREAM_ERROR = -24;
constexpr int32_t PDFINDEX_ERROR = -25;
constexpr int32_t PDFSTREAM_ERROR = -26;
constexpr int32_t PDFPREDICTOR_ERROR = -27;
constexpr int32_t PDFXREFDATA_ERROR = -30;
// The page's /Annots is neither an array nor a reference to one.
constexpr int32_t PDFANNOTS_ERROR = -31;
// The form's /Fields is neither an array nor a reference to one.
constexpr int32_t PDFFIELDS_ERROR = -32;
// An object the update changes cannot be read whole (damaged, or nested too deeply).
constexpr int32_t PDFSYNTAX_ERROR = -33;
// The prepared file does not read back through the engine's own reader.
constexpr int32_t PDFREADBACK_ERROR = -34;
// Readers disagree on the document, so it is refused rather than read one way:
// a dictionary the reader interprets names a key twice ("#xx" decoded), or a name
// holds "#00" (which readers keeping names as C strings cut there).
constexpr int32_t PDFDUPKEY_ERROR = -35;
// Cross-reference data that says two things of one object: a table and its
// /XRefStm, one section listing a number twice, an object stream listing a number
// twice or not at the index its entry names, a linearized file whose first
// cross-reference section is not the one startxref names.
constexpr int32_t PDFXREFCONFLICT_ERROR = -36;
// A repair reader (token scan, streams ended at "endstream", line scan) finds an
// object elsewhere than the entries say, a reference names an object that only such a
// scan finds, an object stream is not of /Type /ObjStm or has no /Length, or an
// object's value is not followed by endobj.
constexpr int32_t PDFREPAIR_ERROR = -37;
// A reference naming another generation than its object's, or an object no section
// lists in use (a free entry, none, a number at or above /Size), or a page tree that
// readers walk differently (kids that are no references, a /Pages node without
// /Kids, a page with /Kids).
constexpr int32_t PDFREFERENCE_ERROR = -38;
// A cross-reference section not written plainly: junk in its rows, a subsection line
// with anything but one space between its numbers, a subsection "1 N" starting with the
// free head of the list, /Prev or /XRefStm not the offset of a section or pointing into a
// word, startxref not within the last 1024 bytes.
constexpr int32_t PDFXREFSYNTAX_ERROR = -39;
// The document's validation data (/DSS) is not in the one form every reader reads alike:
// no dictionary, arrays that are no arrays of references to streams, a /VRI entry that
// is no dictionary, too many entries; or the material to add is not usable.
constexpr int32_t PDFDSS_ERROR = -40;
// The document is certified with DocMDP permission 1: no change, a signature included,
// keeps its certification valid.
constexpr int32_t PDFCERTIFIED_ERROR = -41;

// The signature gap: "<", 15360 hexadecimal digits, ">", unless the caller sizes it
// for the container it will carry (SignOptions::signatureSize).
constexpr int32_t kSigGapDigits = 15360;
constexpr int32_t kSigGapSize = kSigGapDigits + 2;
// A gap sized by the caller for its container: at most this many digits.
constexpr int32_t kMaxSigGapDigits = 4 * 1024 * 1024;
// Room expected for one signature update (the update grows beyond it when needed).
constexpr int32_t kSigUpdateCapacity = 30722;

} // namespace Tarvik::qseal
