#pragma once
// The raw PDF reader: the cross-reference chain of one document held in
// memory, and the text of any object by number.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf/Failure.h"
#include "pdf/PdfSyntax.h"
#include "pdf/RepairModels.h"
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
    // Reads bytes the caller keeps alive, without a copy. mapped: they are a read-only
    // mapping of a file, whose pages a pass over the whole file gives back behind it.
    static std::unique_ptr<rawPdf> borrow(const std::string& name, const unsigned char* bytes, size_t n,
                                          bool mapped = false);
    ~rawPdf() override;

    int32_t parseXref();
    std::unique_ptr<pdfObject> getObject(int32_t number) const;
    // The object's value followed by "endobj" (a stream with its data).
    bool readObjectText(int32_t number, std::string& out) const;
    // The exact bytes of the object's value (of a stream: its dictionary), its
    // generation, and whether it is a stream.
    // where: the value's offset in the file, -1 inside an object stream.
    bool readObjectValue(int32_t number, std::string& out, int32_t* generation = nullptr,
                         bool* stream = nullptr, int64_t* where = nullptr) const;
    // The decoded data of a stream object (no filter, or FlateDecode with or without a
    // predictor), within the document's inflate budget; 0, or PDFFORMAT_ERROR for an object
    // that is no stream, PDFSTREAM_ERROR for data that does not decode.
    int32_t readStreamData(int32_t number, std::string& out) const;

    // 0 when every reader reads the document the way this one does, else why not:
    // every entry in use leads to its object's "n g obj" (PDFPARSE_ERROR), every
    // object stream decodes whole (PDFSTREAM_ERROR) and lists each number once, at
    // the index its entries name (PDFXREFCONFLICT_ERROR), a repairing reader's scan of
    // the body finds every object where the entries put it (PDFREPAIR_ERROR), and
    // every reference reachable from the trailer names its object's generation
    // (PDFREFERENCE_ERROR) and no object that only such a scan finds (PDFREPAIR_ERROR).
    int32_t checkEntries() const;
    // The highest object number that any section lists, the body defines, or any
    // reference of an object in use names; the trailer's /Size - 1 at least.
    int64_t highestUsedNumber() const;

    // Hands the bytes over (without the terminating NUL); the reader is empty afterwards.
    std::vector<unsigned char> releaseData();

    // A mapped document's pages before upTo leave the process (null: all of them); they
    // are read again from the file if needed. Nothing for bytes in memory.
    void releaseBehind(const char* upTo) const;

    const char* data() const { return base; }
    bool borrowedData() const { return borrowed; }
    bool mappedData() const { return mapped; }
    int32_t size() const { return sz; }
    bool hasData() const { return base != nullptr && (!bytes.empty() || borrowed); }
    const std::string& name() const { return docName; }
    bool encrypted() const { return isEncrypted; }
    // Where the newest trailer naming /Encrypt names it.
    int64_t encryptionAt() const { return encryptAt; }
    // The newest trailer's /Size.
    int32_t entryCount() const { return count; }
    int32_t streamCount() const { return objectStreamCount; }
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
    // Where object number's "n g obj" stands; of a compressed object, its object stream's;
    // -1 when no entry in use names it.
    int64_t objectAt(int64_t number) const;
    // The offset of p in the file, or -1 when p points elsewhere.
    int64_t at(const char* p) const { return offsetIn(base, sz, p); }

    // The first failure found in this document (code 0: none); fail() records one
    // (unless one is already there) and returns code.
    const Failure& failure() const { return fault; }
    int32_t fail(int32_t code, int64_t offset, std::string what) const {
        return fault.record(code, offset, std::move(what));
    }

private:
    struct Located;
    struct ObjStm;
    struct Row {
        int64_t number, offset, generation;
        char type;
        int64_t at;  // the table row, or the cross-reference stream's object
    };
    rawPdf() = default;
    const char* end() const { return data() + sz; }
    int32_t readSection(int32_t offset, int32_t& prev);
    // Logs which part of the section at offset failed, records it (unless a closer
    // place is known already); returns st.
    int32_t sectionFailed(int32_t offset, bool trailer, int32_t st) const;
    int32_t readTrailer(const syntax::Value& dict, bool stream, int32_t& prev, int32_t& xrefStm);
    int32_t readXrefTable(const char* p, const char*& trailer, std::vector<Row>& rows) const;
    int32_t readXrefStream(int32_t offset, int32_t& prev, std::vector<Row>& rows);
    // Stores one section's rows; a number listed twice with different answers is refused.
    int32_t mergeSection(std::vector<Row>& rows);
    int32_t storeEntry(int64_t number, int64_t offset, int64_t generation, char type, int64_t rowAt);
    // Whether a cross-reference section (table or stream) starts at offset.
    bool sectionAt(int64_t offset) const;
    int32_t checkLinearized() const;
    // The repair readers' scans of the body, each made once: token by token with
    // stream data passed over by its /Length, the same ending streams at "endstream",
    // and line by line.
    const repair::Scan& repairScan() const;
    const repair::Scan& searchScan() const;
    const repair::Scan& lineScan() const;
    // Every object in use where each scan finds it; 0 or PDFREPAIR_ERROR.
    int32_t checkModels() const;
    // A reachable object's value followed by endobj, with no name holding #00.
    int32_t checkShape(int32_t number) const;
    int32_t checkReferences() const;
    // The object stream's decoded data and pairs, decoded once; null and st when unusable.
    const ObjStm* objectStream(int32_t number, int32_t& st) const;
    int32_t decode(const syntax::Value& dict, const char* d, size_t len, size_t need, std::string& out) const;
    bool locate(int32_t number, Located& out, bool resolveLength) const;
    // number >= 0: the header there must name that number and generation.
    bool locateAt(int32_t offset, Located& out, bool resolveLength, int64_t number = -1, int64_t generation = 0) const;
    bool readFromObjectStream(const xrefEntry& e, int32_t number, Located& out) const;
    bool integerObject(int32_t number, int64_t& out) const;
    // Each in-use object's value with the references it holds (objects in object
    // streams read within their bounds); false stops the walk.
    template <class F> void eachObject(F&& f) const;

    std::vector<xrefEntry> table;
    std::string docName;
    bool isEncrypted = false;
    int32_t sz = 0;
    int32_t count = -1;
    std::vector<unsigned char> bytes;  // sz bytes and a NUL (unless borrowed)
    const char* base = nullptr;
    bool borrowed = false;
    bool mapped = false;
    mutable const char* releasedTo = nullptr;
    int32_t objectStreamCount = 0;
    int32_t rootNum = -1, rootGen = -1;
    int32_t infoNum = -1, infoGen = -1;
    std::string id;
    bool hasId = false;
    bool newestStream = false;
    bool strmMode = false;
    int16_t W0 = 0, W1 = 0, W2 = 0;
    int32_t startXref = -1;
    int64_t highestListed = -1;
    mutable std::map<int32_t, std::unique_ptr<ObjStm>> objStms;
    mutable int resolveDepth = 0;
    mutable bool loopSeen = false;
    // Inflated bytes left for this document: a small file cannot make the reader
    // produce gigabytes.
    mutable size_t inflateBudget = 0;
    mutable std::unique_ptr<repair::Scan> scanned, searched, lined;
    mutable Failure fault;
    // Where the newest trailer read named these (-1: it did not).
    int64_t prevAt = -1, xrefStmAt = -1;
    int64_t rootAt = -1, infoAt = -1, encryptAt = -1;
};

} // namespace Tarvik::qseal
