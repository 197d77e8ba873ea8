#pragma once
// The raw PDF reader: the cross-reference chain of one document held in
// memory, and the text of any object by number.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/Uncopyable.h"

namespace Tarvik::qseal {

struct xrefEntry {
    int32_t offset = 0;      // byte offset, or the object stream's number for 'c'
    int32_t generation = 0;  // for 'c' the index inside the object stream
    char type = 'x';         // 'x' unknown, 'n' in use, 'f' free, 'c' compressed
};

// The text of one object, or an object being built for the update.
// Always NUL-terminated; the bytes after length are zero.
class pdfObject : public Uncopyable {
public:
    explicit pdfObject(int32_t capacity);

    // Copies n bytes at the end; -1 and no change when they do not fit.
    int32_t append(const char* bytes, int32_t n);
    int32_t append(const std::string& s) { return append(s.data(), static_cast<int32_t>(s.size())); }
    // First occurrence of text at or after from (from inside the text, else the start).
    char* find(const char* text, const char* from = nullptr) const;
    // Puts "/SigFlags 3" at position at.
    void insertSigFlags(char* at);

    char* data() const { return buf.get(); }
    int32_t length() const { return len; }
    int32_t capacity() const { return cap; }
    std::string text() const { return std::string(buf.get(), static_cast<size_t>(len)); }

private:
    std::unique_ptr<char[]> buf;
    int32_t len = 0;
    int32_t cap = 0;
};

// Object numbers beyond this are refused (the common implementation limit).
constexpr int32_t kMaxObjectNumber = 8388607;

class rawPdf : public Uncopyable {
public:
    // Takes the file's bytes; reserve is spare room kept behind them so the
    // bytes can later grow into the signed file without being copied again.
    rawPdf(const std::string& name, std::vector<unsigned char>&& bytes, size_t reserve);
    rawPdf(const std::string& name, const unsigned char* bytes, size_t n, size_t reserve);
    // Reads bytes the caller keeps alive, without a copy.
    static std::unique_ptr<rawPdf> borrow(const std::string& name, const unsigned char* bytes, size_t n);

    int32_t parseXref();
    std::unique_ptr<pdfObject> getObject(int32_t number) const;
    // The object's value followed by "endobj" (a stream with its data).
    bool readObjectText(int32_t number, std::string& out) const;
    // The exact bytes of the object's value (of a stream: its dictionary), its
    // generation, and whether it is a stream.
    bool readObjectValue(int32_t number, std::string& out, int32_t* generation = nullptr,
                         bool* stream = nullptr) const;

    // 0 when every entry in use leads to its object's "n g obj" and every
    // object stream decodes whole; else PDFPARSE_ERROR or PDFSTREAM_ERROR:
    // other readers repair such damage, and what they show would change with
    // the update.
    int32_t checkEntries() const;
    // The highest object number that any section defines or any reference of an
    // object in use names; the trailer's /Size - 1 at least. Scans the document.
    int64_t highestUsedNumber() const;

    // Hands the bytes over (without the terminating NUL); the reader is empty afterwards.
    std::vector<unsigned char> releaseData();

    const char* data() const { return base; }
    int32_t size() const { return sz; }
    bool hasData() const { return base != nullptr && (!bytes.empty() || borrowed); }
    const std::string& name() const { return docName; }
    bool encrypted() const { return isEncrypted; }
    // The newest trailer's /Size.
    int32_t entryCount() const { return count; }
    int32_t streamCount() const { return strmCount; }
    // One element per object number that any section lists (may exceed /Size).
    const std::vector<xrefEntry>& entries() const { return table; }
    int32_t rootNumber() const { return rootNum; }
    int32_t rootGeneration() const { return rootGen; }
    int32_t infoNumber() const { return infoNum; }
    int32_t infoGeneration() const { return infoGen; }
    const std::string* idText() const { return hasId ? &id : nullptr; }
    bool newestIsStream() const { return newestStream; }
    bool streamMode() const { return strmMode; }
    int16_t w0() const { return W0; }
    int16_t w1() const { return W1; }
    int16_t w2() const { return W2; }
    int32_t startxref() const { return startXref; }
    // The generation of an object in use (0 for compressed objects), or -1.
    int32_t generationOf(int32_t number) const;

private:
    struct Located;
    rawPdf() = default;
    const char* end() const { return data() + sz; }
    int32_t readSection(int32_t offset, int32_t& prev);
    // Logs which part of the section at offset failed; returns st.
    static int32_t sectionFailed(int32_t offset, bool trailer, int32_t st);
    int32_t readTrailer(const char* dict, const char* dictEnd, bool stream, int32_t& prev, int32_t& xrefStm);
    int32_t readXrefTable(const char* p);
    int32_t readXrefStream(int32_t offset, int32_t& prev, bool hybrid);
    int32_t storeEntry(int64_t number, int64_t offset, int64_t generation, char type);
    bool locate(int32_t number, Located& out, bool resolveLength) const;
    // number >= 0: the header there must name that number and generation.
    bool locateAt(int32_t offset, Located& out, bool resolveLength, int64_t number = -1, int64_t generation = 0) const;
    bool readFromObjectStream(const xrefEntry& e, int32_t number, Located& out) const;
    bool integerObject(int32_t number, int64_t& out) const;

    std::vector<xrefEntry> table;
    std::string docName;
    bool isEncrypted = false;
    int32_t sz = 0;
    int32_t count = -1;
    std::vector<unsigned char> bytes;  // sz bytes and a NUL (unless borrowed)
    const char* base = nullptr;
    bool borrowed = false;
    int32_t strmCount = 0;
    int32_t rootNum = -1, rootGen = -1;
    int32_t infoNum = -1, infoGen = -1;
    std::string id;
    bool hasId = false;
    bool newestStream = false;
    bool strmMode = false;
    int16_t W0 = 0, W1 = 0, W2 = 0;
    int32_t startXref = -1;
    int64_t highestListed = -1;
};

} // namespace Tarvik::qseal
