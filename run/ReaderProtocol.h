#pragma once
// What crosses between the card process and a document reader: the request (texts and
// options, with the document and the output file as descriptors) and the answer (the
// digest and where the gap lies). Both sides check every length.

#include "pdf/LongTerm.h"
#include "pdf/Records.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Tarvik { namespace run { namespace reader {

constexpr uint32_t kMagic = 0x51524431;  // "QRD1"
// kExtend: [document, output, material] -> validation data (and a document timestamp's gap)
// appended; kInventory: [document, answer file] -> what the document holds for long-term checks;
// kVerify: [document, answer file] -> the encoded report.
enum Op : uint32_t { kPrepare = 1, kConvert = 2, kVerify = 3, kExtend = 4, kInventory = 5, kProbe = 100 };
// Exit codes of a reader that ends itself.
constexpr int kExitUnconfined = 70;
constexpr int kExitOutOfMemory = 71;
// Answers beyond the engine's statuses.
constexpr int32_t kReadFailed = -1001;   // the document's descriptor could not be read
constexpr int32_t kWriteFailed = -1002;  // the prepared file could not be written
constexpr int32_t kBadRequest = -1003;
// A refusal's text crosses cut to this many bytes.
constexpr size_t kMaxFailureText = 1024;

class Out {
public:
    Out& u32(uint32_t v) { return raw(&v, sizeof v); }
    Out& i64(int64_t v) { return raw(&v, sizeof v); }
    Out& str(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        bytes.append(s);
        return *this;
    }
    std::string bytes;

private:
    Out& raw(const void* p, size_t n) {
        bytes.append(static_cast<const char*>(p), n);
        return *this;
    }
};

class In {
public:
    explicit In(const std::string& b) : bytes(b) {}
    bool u32(uint32_t& v) { return raw(&v, sizeof v); }
    bool i32(int32_t& v) { return raw(&v, sizeof v); }
    bool i64(int64_t& v) { return raw(&v, sizeof v); }
    bool str(std::string& s) {
        uint32_t n = 0;
        if (!u32(n) || n > bytes.size() - pos) return false;
        s.assign(bytes, pos, n);
        pos += n;
        return true;
    }
    bool done() const { return pos == bytes.size(); }
    size_t left() const { return bytes.size() - pos; }

private:
    bool raw(void* p, size_t n) {
        if (n > bytes.size() - pos) return false;
        std::memcpy(p, bytes.data() + pos, n);
        pos += n;
        return true;
    }
    const std::string& bytes;
    size_t pos = 0;
};

struct Request {
    uint32_t op = kPrepare;
    SignRequest request;
    SignOptions options;
    std::string probe;  // what a test reader is asked to try
    uint32_t dpi = 0;   // kConvert: the secure copy's resolution
    std::string output; // kConvert: where the secure copy is written (its writer renames into place)
    std::string pem;    // kVerify: the trusted CAs
    uint32_t gap = 0;   // kExtend: bytes of a document timestamp's gap; 0: no document timestamp
};

inline std::string encode(const Request& r) {
    Out o;
    o.u32(kMagic).u32(r.op).str(r.request.location).str(r.request.reason).str(r.request.signerName)
        .str(r.request.title).u32(static_cast<uint32_t>(r.options.hashSelector)).u32(r.options.qualified ? 1 : 0)
        .u32(static_cast<uint32_t>(r.options.signatureSize)).str(r.probe).u32(r.dpi).str(r.output).str(r.pem).u32(r.gap);
    return o.bytes;
}

inline bool decode(const std::string& b, Request& r) {
    In in(b);
    uint32_t magic = 0, hash = 0, qualified = 0, size = 0;
    if (!in.u32(magic) || magic != kMagic || !in.u32(r.op) || !in.str(r.request.location) || !in.str(r.request.reason) ||
        !in.str(r.request.signerName) || !in.str(r.request.title) || !in.u32(hash) || !in.u32(qualified) ||
        !in.u32(size) || !in.str(r.probe) || !in.u32(r.dpi) || !in.str(r.output) || !in.str(r.pem) || !in.u32(r.gap) || !in.done() ||
        qualified > 1)
        return false;
    r.options.hashSelector = static_cast<int32_t>(hash);
    r.options.qualified = qualified != 0;
    r.options.signatureSize = static_cast<int32_t>(size);
    return true;
}

struct Answer {
    int32_t status = 0;          // the engine's status, or a failure to read or write the files
    int32_t hashCode = 0;
    int64_t contentsOffset = 0;  // the gap's "<"
    int64_t size = 0;            // bytes of the prepared file
    int64_t gapDigits = 0;       // the "0" digits between the gap's "<" and ">"
    std::string digest;
    std::string log;             // the reader's errors and messages, a line each, led by 'E' or 'M'
    int64_t offset = -1;         // a refusal: where in the document it was found (-1: no place)
    std::string what;            // and why, at most kMaxFailureText bytes
};

inline std::string encode(const Answer& a) {
    Out o;
    o.u32(kMagic).u32(static_cast<uint32_t>(a.status)).u32(static_cast<uint32_t>(a.hashCode)).i64(a.contentsOffset)
        .i64(a.size).i64(a.gapDigits).str(a.digest).str(a.log).i64(a.offset)
        .str(a.what.substr(0, kMaxFailureText));
    return o.bytes;
}

inline bool decode(const std::string& b, Answer& a) {
    In in(b);
    uint32_t magic = 0;
    return in.u32(magic) && magic == kMagic && in.i32(a.status) && in.i32(a.hashCode) && in.i64(a.contentsOffset) &&
           in.i64(a.size) && in.i64(a.gapDigits) && in.str(a.digest) && in.str(a.log) &&
           in.i64(a.offset) && a.offset >= -1 && in.str(a.what) && a.what.size() <= kMaxFailureText && in.done();
}

// Lists of DER blobs and of indices, as the long-term data crosses in a file of its own
// (it may hold large CRLs). Counts are bounded by the bytes that follow.
inline void putBlobs(Out& o, const std::vector<std::vector<unsigned char>>& list) {
    o.u32(static_cast<uint32_t>(list.size()));
    for (const auto& b : list) o.str(std::string(b.begin(), b.end()));
}
inline bool getBlobs(In& in, std::vector<std::vector<unsigned char>>& list) {
    uint32_t n = 0;
    if (!in.u32(n) || n > in.left() / 4) return false;
    list.clear();
    std::string s;
    for (uint32_t i = 0; i < n; ++i) {
        if (!in.str(s)) return false;
        list.emplace_back(s.begin(), s.end());
    }
    return true;
}
inline void putIndices(Out& o, const std::vector<size_t>& list) {
    o.u32(static_cast<uint32_t>(list.size()));
    for (size_t v : list) o.u32(static_cast<uint32_t>(v));
}
inline bool getIndices(In& in, std::vector<size_t>& list, size_t below) {
    uint32_t n = 0, v = 0;
    if (!in.u32(n) || n > in.left() / 4) return false;
    list.clear();
    for (uint32_t i = 0; i < n; ++i) {
        if (!in.u32(v) || v >= below) return false;
        list.push_back(v);
    }
    return true;
}

inline std::string encode(const qseal::DssMaterial& m) {
    Out o;
    o.u32(kMagic);
    putBlobs(o, m.certs);
    putBlobs(o, m.ocsps);
    putBlobs(o, m.crls);
    o.u32(static_cast<uint32_t>(m.vri.size()));
    for (const auto& v : m.vri) {
        o.str(v.key);
        putIndices(o, v.certs);
        putIndices(o, v.ocsps);
        putIndices(o, v.crls);
    }
    return o.bytes;
}
inline bool decode(const std::string& b, qseal::DssMaterial& m) {
    In in(b);
    uint32_t magic = 0, n = 0;
    if (!in.u32(magic) || magic != kMagic || !getBlobs(in, m.certs) || !getBlobs(in, m.ocsps) ||
        !getBlobs(in, m.crls) || !in.u32(n) || n > in.left() / 16)
        return false;
    m.vri.assign(n, {});
    for (auto& v : m.vri)
        if (!in.str(v.key) || !getIndices(in, v.certs, m.certs.size()) || !getIndices(in, v.ocsps, m.ocsps.size()) ||
            !getIndices(in, v.crls, m.crls.size()))
            return false;
    return in.done();
}

inline std::string encode(const qseal::LongTermInventory& inv) {
    Out o;
    o.u32(kMagic).u32(static_cast<uint32_t>(inv.signatures.size()));
    for (const auto& s : inv.signatures)
        o.str(s.field).str(s.subFilter).str(std::string(s.contents.begin(), s.contents.end())).str(s.vriKey).i64(s.signedEnd);
    putBlobs(o, inv.certs);
    putBlobs(o, inv.ocsps);
    putBlobs(o, inv.crls);
    return o.bytes;
}
inline bool decode(const std::string& b, qseal::LongTermInventory& inv) {
    In in(b);
    uint32_t magic = 0, n = 0;
    if (!in.u32(magic) || magic != kMagic || !in.u32(n) || n > in.left() / 24) return false;
    inv.signatures.assign(n, {});
    std::string contents;
    for (auto& s : inv.signatures) {
        if (!in.str(s.field) || !in.str(s.subFilter) || !in.str(contents) || !in.str(s.vriKey) || !in.i64(s.signedEnd))
            return false;
        s.contents.assign(contents.begin(), contents.end());
    }
    return getBlobs(in, inv.certs) && getBlobs(in, inv.ocsps) && getBlobs(in, inv.crls) && in.done();
}

}}} // namespace Tarvik::run::reader
