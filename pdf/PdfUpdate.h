#pragma once
// The bytes of one incremental update appended behind the unchanged input:
// objects in the order added, then a cross-reference section of the input's kind.

#include "pdf/PdfStatus.h"
#include "support/Uncopyable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik::qseal {

class rawPdf;
class pdfObject;

class pdfUpdate : public Uncopyable {
public:
    struct Entry {
        int32_t number = 0;
        int32_t offset = 0;
        int32_t generation = 0;
    };

    // firstNew: the number of the first new object; -1 takes the input's /Size
    // (or more when its sections list objects beyond it). reserve: the bytes
    // expected, so the buffer rarely grows.
    pdfUpdate(const rawPdf& raw, int32_t reserve, int64_t firstNew = -1);

    int32_t addReplacedObject(const pdfObject& object, int32_t number, int32_t generation);
    int32_t addReplacedObject(const std::string& text, int32_t number, int32_t generation);
    int32_t addNewObject(const pdfObject& object, int32_t number);
    int32_t addNewObject(const std::string& text, int32_t number);
    // Writes the cross-reference section, trailer and end marker; 0 or a status.
    int32_t finishUpdate();
    int32_t patchByteRange();

    const char* buffer() const { return buf.data(); }
    int32_t total() const { return tot; }
    int32_t written() const { return static_cast<int32_t>(buf.size()); }
    int32_t nextNumber() const { return nextNum; }
    int32_t firstNewNumber() const { return firstNew; }
    int64_t currentOffset() const { return curOffset; }
    int32_t inputSize() const { return inSize; }
    int32_t contentsPosition() const { return contentsPos; }
    int32_t byteRangePosition() const { return byteRangePos; }
    int16_t w1() const { return W1; }
    const std::vector<Entry>& replacedObjects() const { return replaced; }
    // False when the numbers the update would use do not fit.
    bool numbersFit() const { return firstNew >= 0; }
    void setByteRangePosition(int32_t p) { byteRangePos = p; }
    // The "<" of the signature gap and the gap's whole size ("<", the digits, ">").
    void setContentsPosition(int32_t p, int64_t size = kSigGapSize) {
        contentsPos = p;
        gapSize = size;
    }

private:
    int32_t put(const char* p, size_t n);
    std::vector<Entry> sortedEntries() const;
    int32_t finishTable();
    int32_t finishStream();
    // Writes the stream that a classic section names in /XRefStm, at is its offset (left
    // as it is when no object lives in an object stream). 0 or a status.
    int32_t writeCompressedList(int64_t& at);

    int32_t firstNew;
    std::vector<Entry> replaced;
    std::vector<Entry> added;
    // The objects that live in object streams (number; the stream's number in offset, the
    // index in generation), listed again by a classic section so that a reader which takes
    // /XRefStm from the newest trailer only still finds them.
    std::vector<Entry> compressed;
    int32_t prev;
    int32_t rootNum, rootGen;
    int32_t infoNum, infoGen;
    const std::string* id;  // borrowed from the reader
    bool writeStream;
    int16_t W0, W1, W2;
    int32_t inSize;
    std::vector<char> buf;
    int64_t curOffset;
    int32_t nextNum;
    int32_t tot = 0;
    int32_t byteRangePos = -1;
    int32_t contentsPos = -1;
    int64_t gapSize = kSigGapSize;
};

} // namespace Tarvik::qseal
