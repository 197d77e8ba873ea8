#pragma once
// PDF output objects formatted from a number, a generation and a body.

#include <cstdint>
#include <string>

namespace Tarvik::qseal {
class pdfFile;
}

namespace Tarvik::qseal::folio {

class PdfToken {
public:
    virtual ~PdfToken() = default;
    virtual std::string getText() { return text; }

protected:
    std::string text;
};

class PdfObject : public PdfToken {
public:
    PdfObject(int32_t objNum = 0, int32_t genNum = 0, std::string body = std::string());
    std::string getText() override;
    virtual void setObjNum(int32_t n) { objNum = n; }
    virtual void setGenNum(int32_t n) { genNum = n; }
    virtual int32_t getLength();
    virtual int32_t getObjNum() { return objNum; }
    virtual int32_t getGenNum() { return genNum; }

protected:
    std::string body;
    int32_t objNum;
    int32_t genNum;
};

// The blank form XObject used as the invisible signature's appearance.
class DSBlankObj : public PdfObject {
public:
    DSBlankObj(int32_t number, const pdfFile* document = nullptr);
};

} // namespace Tarvik::qseal::folio
