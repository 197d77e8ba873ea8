#include "pdf/Folio.h"

namespace Tarvik::qseal::folio {

PdfObject::PdfObject(int32_t n, int32_t g, std::string b) : body(std::move(b)), objNum(n), genNum(g) {}

std::string PdfObject::getText() {
    return std::to_string(objNum) + " " + std::to_string(genNum) + " obj" + "\r\n" + body + "endobj" + "\r\n";
}

int32_t PdfObject::getLength() { return static_cast<int32_t>(getText().size()); }

// The data is "% DSBlank" and CR LF (11 bytes); the LF after it is the end-of-line marker
// before "endstream".
DSBlankObj::DSBlankObj(int32_t number, const pdfFile*)
    : PdfObject(number, 0,
                "<</Subtype /Form /Length 11 /Matrix [1.0 0.0 0.0 1.0 0.0 0.0] /Resources"
                "<</ProcSet [/PDF] >>/Type /XObject /BBox [0.0 0.0 100.0 100.0] /FormType 1>>stream\r\n"
                "% DSBlank\r\n"
                "\n"
                "endstream\r\n") {}

} // namespace Tarvik::qseal::folio
